import { onMounted, onUnmounted } from 'vue';

// A click elsewhere, leaving the window or resizing it all close a popup menu
// (the menu itself stops its own mousedown from reaching the window).
const DISMISSING = ['mousedown', 'blur', 'resize'] as const;

/** Closes a popup menu on the window's events that leave it behind. */
export function useDismiss(close: () => void): void {
  onMounted(() => DISMISSING.forEach((name) => window.addEventListener(name, close)));
  onUnmounted(() => DISMISSING.forEach((name) => window.removeEventListener(name, close)));
}
