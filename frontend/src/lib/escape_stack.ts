/** Esc closes only the dialog opened last: dialogs register a close action while they are open. */
export function createEscapeStack() {
  const closers: (() => void)[] = [];
  return {
    push(close: () => void): () => void {
      closers.push(close);
      return () => {
        const at = closers.lastIndexOf(close);
        if (at >= 0) closers.splice(at, 1);
      };
    },
    /** Runs the innermost close action; answers whether there was one. */
    escape(): boolean {
      const close = closers[closers.length - 1];
      if (!close) return false;
      close();
      return true;
    },
  };
}
