export interface ToastState {
  msg: string;
  visible: boolean;
  opacity: number;
}

/** Shows a toast for two seconds; each call keeps its own timers and cancels none. */
export function showToast(toast: ToastState, text: string, setTimer: (fn: () => void, ms: number) => unknown = setTimeout): void {
  toast.msg = text;
  toast.visible = true;
  toast.opacity = 1;
  setTimer(() => {
    toast.opacity = 0;
    setTimer(() => {
      toast.visible = false;
    }, 300);
  }, 2000);
}
