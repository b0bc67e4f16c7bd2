import { reactive, type InjectionKey } from 'vue';
import type { AskConflict, ConflictAnswer, ConflictQuestion } from './safe_transfer';

/** The one conflict question shown at a time, answered by the conflict dialog. */
export function createConflictPrompt() {
  const state = reactive({ question: null as ConflictQuestion | null });
  let settle: ((a: ConflictAnswer | null) => void) | null = null;

  const ask: AskConflict = (q) =>
    new Promise((resolve) => {
      settle?.(null);
      state.question = q;
      settle = resolve;
    });

  function answer(a: ConflictAnswer | null): void {
    const done = settle;
    settle = null;
    state.question = null;
    done?.(a);
  }

  return { state, ask, answer };
}

export type ConflictPrompt = ReturnType<typeof createConflictPrompt>;
export const CONFLICT_KEY: InjectionKey<ConflictPrompt> = Symbol('conflict-prompt');
