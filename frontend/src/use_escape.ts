import { onUnmounted, watch } from 'vue';
import { createEscapeStack } from './lib/escape_stack';

const stack = createEscapeStack();
window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.isComposing) return;
  if (stack.escape()) e.preventDefault();
});

/** While `open()` holds, Esc runs `close` (the dialog's cancel) unless a dialog opened later takes it. */
export function useEscape(open: () => boolean, close: () => void): void {
  let off: (() => void) | null = null;
  const stop = watch(
    open,
    (isOpen) => {
      if (isOpen && !off) off = stack.push(close);
      if (!isOpen && off) {
        off();
        off = null;
      }
    },
    { immediate: true, flush: 'sync' },
  );
  onUnmounted(() => {
    stop();
    off?.();
  });
}
