import type { InjectionKey } from 'vue';
import { createPrompt } from './prompt';
import type { AskConflict, ConflictAnswer, ConflictQuestion } from './safe_transfer';

/** The one conflict question shown at a time, answered by the conflict dialog. */
export function createConflictPrompt() {
  const prompt = createPrompt<ConflictQuestion, ConflictAnswer>();
  const ask: AskConflict = prompt.ask;
  return { ...prompt, ask };
}

export type ConflictPrompt = ReturnType<typeof createConflictPrompt>;
export const CONFLICT_KEY: InjectionKey<ConflictPrompt> = Symbol('conflict-prompt');
