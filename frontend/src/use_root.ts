import { inject } from 'vue';
import { ROOT_KEY, type RootApi } from './root_state';
import { ACTIONS_KEY, type BrowserActions } from './browser_actions';

export function useRoot(): RootApi {
  const root = inject(ROOT_KEY);
  if (!root) throw new Error('RootView state is missing');
  return root;
}

export function useActions(): BrowserActions {
  const actions = inject(ACTIONS_KEY);
  if (!actions) throw new Error('browser actions are missing');
  return actions;
}
