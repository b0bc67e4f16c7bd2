import { readRestoreAnswer, type RestoreSummary, type TakenChoice, type TakenKey } from './lib/trash';
import type { ConflictChoice } from './lib/conflicts';
import type { AskConflict } from './safe_transfer';
import type { CallFn } from './root_state';

const RESTORE_CHOICES: ConflictChoice[] = ['skip', 'keepBoth'];

/**
 * Asks about each taken key as conflicts are asked (保留两者 / 跳过, with 全部应用); answers the
 * trashed objects to restore beside what holds their key, or null when the question was dismissed.
 */
export async function chooseForTaken(ask: AskConflict, taken: readonly TakenKey[]): Promise<TakenKey[] | null> {
  const keepBoth: TakenKey[] = [];
  let forAll: TakenChoice | null = null;
  for (const [i, t] of taken.entries()) {
    let choice: TakenChoice | null = forAll;
    if (choice === null) {
      const answer = await ask({ target: t.key, collisions: 1, remaining: taken.length - i - 1, choices: RESTORE_CHOICES });
      if (answer === null) return null;
      // only the offered answers count; anything else leaves the object where it is
      choice = answer.choice === 'keepBoth' ? 'keepBoth' : 'skip';
      if (answer.all) forAll = choice;
    }
    if (choice === 'keepBoth') keepBoth.push(t);
  }
  return keepBoth;
}

/**
 * Restores trashed objects to their keys without replacing anything: a key that holds another
 * object is asked about, and those to keep both are sent again with that choice. What is left
 * stays in the trash. A failed call rejects.
 */
export async function restoreFromTrash(call: CallFn, ask: AskConflict, bucket: string, trashKeys: readonly string[]): Promise<RestoreSummary> {
  const first = readRestoreAnswer(await call('TrashRestore', bucket, trashKeys, 'ask'));
  const summary: RestoreSummary = { restored: first.restored, left: 0, failures: [...first.failures] };
  if (first.taken.length === 0) return summary;
  const keepBoth = await chooseForTaken(ask, first.taken);
  summary.left = first.taken.length - (keepBoth?.length ?? 0);
  if (keepBoth === null || keepBoth.length === 0) return summary;
  const second = readRestoreAnswer(await call('TrashRestore', bucket, keepBoth.map((t) => t.trashKey), 'keepBoth'));
  summary.restored += second.restored;
  // with keepBoth nothing should come back taken; if it does, it is still in the trash
  summary.left += second.taken.length;
  summary.failures.push(...second.failures);
  return summary;
}
