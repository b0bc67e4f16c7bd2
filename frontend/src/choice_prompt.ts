import { reactive, type InjectionKey } from 'vue';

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
  const state = reactive({ question: null as ChoiceQuestion | null });
  let settle: ((id: string | null) => void) | null = null;

  const ask: Choose = (q) =>
    new Promise((resolve) => {
      settle?.(null);
      state.question = q;
      settle = resolve;
    });

  function answer(id: string | null): void {
    const done = settle;
    settle = null;
    state.question = null;
    done?.(id);
  }

  return { state, ask, answer };
}

export type ChoicePrompt = ReturnType<typeof createChoicePrompt>;
export const CHOICE_KEY: InjectionKey<ChoicePrompt> = Symbol('choice-prompt');
