import { describe, expect, it } from 'vitest';
import { formOfPair, formWhenPairsArrive, freshForm, pairToSave, type TypedFields } from './sync_form';
import type { SyncPair } from './sync_plan';

const pair = (bucket: string, prefix: string, localFolder: string): SyncPair => ({
  id: `${bucket}/${prefix}`,
  localFolder,
  bucket,
  prefix,
  direction: 'download',
  include: ['*.jpg', '*.png'],
  exclude: ['*.tmp'],
  removeExtra: true,
  lastRun: 0,
  lastReport: null,
});

const photos = pair('pub', 'photos/', '/home/u/photos');
// a folder beside it and one inside it: neither is the saved pair of photos/
const others = [pair('pub', 'photos/2024/', '/home/u/2024'), pair('arch', 'photos/', '/home/u/arch')];
const empty: TypedFields = { localFolder: '', direction: 'upload', includeText: '', excludeText: '', removeExtra: false };
const savedTyped: TypedFields = { localFolder: '/home/u/photos', direction: 'download', includeText: '*.jpg\n*.png', excludeText: '*.tmp', removeExtra: true };

describe('the form as the dialog opens', () => {
  it.each([
    ['no pair saved', [], empty],
    ['only pairs of other folders', others, empty],
    ['the pair of this folder among others', [...others, photos], savedTyped],
  ])('%s', (_name, pairs: SyncPair[], typed) => {
    expect(freshForm('pub', 'photos/', pairs)).toEqual({ ...typed, bucket: 'pub', prefix: 'photos/' });
  });

  it('shows a pair as it saves it again', () => {
    const form = formOfPair(photos);
    expect(form).toEqual({ ...savedTyped, bucket: 'pub', prefix: 'photos/' });
    const { id: _id, lastRun: _run, lastReport: _report, ...fields } = photos;
    expect(pairToSave({ ...form, localFolder: ' /home/u/photos ', excludeText: '*.tmp,\n' })).toEqual(fields);
  });
});

describe('the saved pairs answering after the form opened', () => {
  // opened before the pairs were known: empty fields; then the answer brings the saved pair
  const opened = freshForm('pub', 'photos/', []);

  it('fill the form while nothing was typed', () => {
    expect(formWhenPairsArrive(opened, { ...opened }, [...others, photos])).toEqual(freshForm('pub', 'photos/', [photos]));
    expect(formWhenPairsArrive(opened, { ...opened }, others)).toEqual(opened);
  });

  const typed: [keyof TypedFields, string | boolean][] = [
    ['localFolder', '/home/u/elsewhere'],
    ['direction', 'download'],
    ['includeText', '*.raw'],
    ['excludeText', 'node_modules/'],
    ['removeExtra', true],
  ];
  it('covers every typed field', () => {
    expect(typed.map(([f]) => f).sort()).toEqual(Object.keys(empty).sort());
  });
  it.each(typed)('leave everything alone once %s was typed', (field, value) => {
    const now = { ...opened, [field]: value };
    expect(formWhenPairsArrive(opened, now, [photos])).toEqual(now);
  });

  it('fill for the folder shown when the dialog was reopened on another one meanwhile', () => {
    const reopened = freshForm('pub', 'photos/2024/', []);
    expect(formWhenPairsArrive(opened, { ...reopened }, [photos, ...others])).toEqual(freshForm('pub', 'photos/2024/', others));
  });
});

describe('reopening the dialog', () => {
  it('starts fresh: what was typed before neither stays nor keeps the saved pair out', () => {
    const first = freshForm('pub', 'photos/', []);
    const typedThen = { ...first, excludeText: '*.bak' };
    expect(formWhenPairsArrive(first, typedThen, [photos])).toEqual(typedThen);
    const second = freshForm('pub', 'photos/', []);
    expect(second).toEqual(first);
    expect(formWhenPairsArrive(second, { ...second }, [photos])).toEqual(freshForm('pub', 'photos/', [photos]));
  });
});
