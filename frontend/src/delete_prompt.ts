import type { InjectionKey } from 'vue';
import { createPrompt } from './prompt';
import type { PathsMeasure } from './lib/storage_classes';

/** The delete dialog's question; its measure fills in while the dialog is shown. */
export interface DeleteQuestion {
  keys: string[];
  /** 回收站保留天数; 0: no trash to choose, the delete is permanent. */
  keepDays: number;
  /** The choice the dialog opens with (the one remembered). */
  toTrash: boolean;
  measure: Pick<PathsMeasure, 'objects' | 'bytes'> | null;
  measureError: string;
}

export interface DeleteAnswer {
  toTrash: boolean;
}

/** Answers the choice, or null when the delete was cancelled. */
export type AskDelete = (q: DeleteQuestion) => Promise<DeleteAnswer | null>;

export function createDeletePrompt() {
  const prompt = createPrompt<DeleteQuestion, DeleteAnswer>();
  const ask: AskDelete = prompt.ask;
  return { ...prompt, ask };
}

export type DeletePrompt = ReturnType<typeof createDeletePrompt>;
export const DELETE_KEY: InjectionKey<DeletePrompt> = Symbol('delete-prompt');
