export type ToastTone = 'ok' | 'warn' | 'error';

export interface ToastState {
  msg: string;
  visible: boolean;
  opacity: number;
  tone?: ToastTone;
  /** Counts the toasts shown; a timer acts only on the toast that started it. */
  shown?: number;
}

/**
 * Shows a toast in the tone of how its action ended: a success fades after two seconds, a failure
 * or a partial success stays until it is dismissed, so it is read. A newer toast replaces an older
 * one, whose timers then do nothing.
 */
export function showToast(
  toast: ToastState,
  text: string,
  tone: ToastTone,
  setTimer: (fn: () => void, ms: number) => unknown = setTimeout,
): void {
  const mine = (toast.shown ?? 0) + 1;
  toast.shown = mine;
  toast.msg = text;
  toast.tone = tone;
  toast.visible = true;
  toast.opacity = 1;
  if (tone !== 'ok') return;
  setTimer(() => {
    if (toast.shown !== mine) return;
    toast.opacity = 0;
    setTimer(() => {
      if (toast.shown === mine) toast.visible = false;
    }, 300);
  }, 2000);
}

export function dismissToast(toast: ToastState): void {
  toast.shown = (toast.shown ?? 0) + 1;
  toast.opacity = 0;
  toast.visible = false;
}

/** The toast tone of an action's outcome. */
export function toneOf(outcome: 'success' | 'warning' | 'error'): ToastTone {
  return outcome === 'success' ? 'ok' : outcome === 'warning' ? 'warn' : 'error';
}

const TONES: readonly ToastTone[] = ['ok', 'warn', 'error'];

/**
 * A toast pushed by the back end. Its pushes carry their outcome as {text, tone}; a bare text (the
 * older form) states none, so it is claimed neither a success nor a failure: it shows in the
 * warning tone and stays until it is read.
 */
export function pushedToast(payload: unknown): { text: string; tone: ToastTone } {
  if (typeof payload === 'string') return { text: payload, tone: 'warn' };
  if (payload !== null && typeof payload === 'object') {
    const p = payload as { text?: unknown; tone?: unknown };
    const text = typeof p.text === 'string' ? p.text : '';
    const tone = TONES.includes(p.tone as ToastTone) ? (p.tone as ToastTone) : 'warn';
    return { text, tone };
  }
  return { text: '', tone: 'warn' };
}
