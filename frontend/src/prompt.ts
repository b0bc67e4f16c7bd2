import { shallowReactive } from 'vue';

/**
 * One question shown at a time, answered by its dialog: asking again settles the question
 * before it as dismissed (null), so no caller waits for ever.
 */
export function createPrompt<Q, A>() {
  // A question is replaced whole, never changed in place, so only its slot is reactive.
  const state = shallowReactive({ question: null as Q | null });
  let settle: ((a: A | null) => void) | null = null;

  const ask = (q: Q): Promise<A | null> =>
    new Promise((resolve) => {
      settle?.(null);
      state.question = q;
      settle = resolve;
    });

  function answer(a: A | null): void {
    const done = settle;
    settle = null;
    state.question = null;
    done?.(a);
  }

  return { state, ask, answer };
}
