// The sync dialog's form: what it shows when opened on a bucket folder, what a saved pair fills
// in, and when the saved pairs answering late may still fill it.
import { parsePatterns, type SyncDirection, type SyncPair } from './sync_plan';

/** The fields the user types. */
export interface TypedFields {
  localFolder: string;
  direction: SyncDirection;
  includeText: string;
  excludeText: string;
  removeExtra: boolean;
}

/** The typed fields and the bucket folder they are synced with. */
export interface SyncForm extends TypedFields {
  bucket: string;
  prefix: string;
}

const TYPED_FIELDS = ['localFolder', 'direction', 'includeText', 'excludeText', 'removeExtra'] as const satisfies readonly (keyof TypedFields)[];

/** The typed fields as a pair fills them, patterns one a line; empty without a pair. */
function typedOfPair(pair: SyncPair | undefined): TypedFields {
  return {
    localFolder: pair?.localFolder ?? '',
    direction: pair?.direction ?? 'upload',
    includeText: pair?.include.join('\n') ?? '',
    excludeText: pair?.exclude.join('\n') ?? '',
    removeExtra: pair?.removeExtra ?? false,
  };
}

/** The form showing a pair, as "再次同步" opens it. */
export function formOfPair(pair: SyncPair): SyncForm {
  return { ...typedOfPair(pair), bucket: pair.bucket, prefix: pair.prefix };
}

/** The typed fields as the pair saved for this bucket folder fills them, or empty when none is. */
function savedFields(pairs: readonly SyncPair[], bucket: string, prefix: string): TypedFields {
  return typedOfPair(pairs.find((p) => p.bucket === bucket && p.prefix === prefix));
}

/** The form as the dialog opens on a bucket folder, with the pairs known so far. */
export function freshForm(bucket: string, prefix: string, pairs: readonly SyncPair[]): SyncForm {
  return { ...savedFields(pairs, bucket, prefix), bucket, prefix };
}

/** Whether any typed field differs between two moments of the form. */
function typedSince(opened: TypedFields, now: TypedFields): boolean {
  return TYPED_FIELDS.some((f) => opened[f] !== now[f]);
}

/**
 * The form once the saved pairs answer, which may be after the user began typing: they fill it
 * for its bucket folder only while nothing was typed since it opened, never over what was written.
 */
export function formWhenPairsArrive(opened: TypedFields, now: SyncForm, pairs: readonly SyncPair[]): SyncForm {
  if (typedSince(opened, now)) return now;
  return { ...now, ...savedFields(pairs, now.bucket, now.prefix) };
}

/** The pair the form saves: the folder trimmed, the patterns read from their text. */
export function pairToSave(form: SyncForm): Omit<SyncPair, 'id' | 'lastRun' | 'lastReport' | 'running'> {
  return {
    localFolder: form.localFolder.trim(),
    bucket: form.bucket,
    prefix: form.prefix,
    direction: form.direction,
    include: parsePatterns(form.includeText),
    exclude: parsePatterns(form.excludeText),
    removeExtra: form.removeExtra,
  };
}
