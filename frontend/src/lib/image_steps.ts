import { previewKind } from './file_kinds';

/** The image `step` places from `current` among the images of `keys`, or null past either end. */
export function imageStep(keys: readonly string[], current: string, step: number): string | null {
  const images = keys.filter((k) => previewKind(k) === 'img');
  const at = images.indexOf(current);
  if (at < 0) return null;
  return images[at + step] ?? null;
}

/** "3 / 12": where `current` stands among the images of `keys`; '' when it is not one of them. */
export function imagePosition(keys: readonly string[], current: string): string {
  const images = keys.filter((k) => previewKind(k) === 'img');
  const at = images.indexOf(current);
  return at < 0 ? '' : `${at + 1} / ${images.length}`;
}
