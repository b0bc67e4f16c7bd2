export type ToastTone = 'ok' | 'warn' | 'error';

export interface ToastState {
  msg: string;
  visible: boolean;
  opacity: number;
  tone?: ToastTone;
  /** Counts the toasts shown; a timer acts only on the toast that started it. */
  shown?: number;
}

// Answers that report success; every other text an operation answers or pushes is a failure.
const SUCCESS_TEXTS = new Set([
  '保存成功',
  '已加入上传队列',
  '已加入下载队列',
  '已复制',
  '重命名成功',
  '创建完成',
  '已取消',
]);
const SUCCESS_COUNTS = [/^成功移动数量:\d+$/, /^成功复制数量:\d+$/, /^已删除: \d+$/];

export function toastTone(text: string): ToastTone {
  return SUCCESS_TEXTS.has(text) || SUCCESS_COUNTS.some((re) => re.test(text)) ? 'ok' : 'error';
}

/**
 * Shows a toast: a success fades after two seconds, a failure or a partial success stays until
 * it is dismissed, so it is read. A newer toast replaces an older one, whose timers then do nothing.
 */
export function showToast(
  toast: ToastState,
  text: string,
  setTimer: (fn: () => void, ms: number) => unknown = setTimeout,
  tone: ToastTone = toastTone(text),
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
