import type { InjectionKey } from 'vue';
import { createPrompt } from './prompt';

export interface Choice {
  id: string;
  label: string;
  /** 'primary' for the suggested answer, 'danger' for one that loses work */
  tone?: 'primary' | 'danger';
}

/** A question with its own answers, beyond the yes and no of window.confirm. */
export interface ChoiceQuestion {
  title: string;
  text: string;
  note?: string;
  choices: Choice[];
}

/** Answers the id of the choice, or null when the dialog was dismissed. */
export type Choose = (q: ChoiceQuestion) => Promise<string | null>;

/** The one choice question shown at a time, answered by the choice dialog. */
export function createChoicePrompt() {
  const prompt = createPrompt<ChoiceQuestion, string>();
  const ask: Choose = prompt.ask;
  return { ...prompt, ask };
}

export type ChoicePrompt = ReturnType<typeof createChoicePrompt>;
export const CHOICE_KEY: InjectionKey<ChoicePrompt> = Symbol('choice-prompt');
