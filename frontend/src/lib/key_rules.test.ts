import { describe, expect, it } from 'vitest';
import { keyProblem, typedNameProblem } from './key_rules';
import shared from '../../../tests/data/key_rules_cases.json';

interface SharedCase {
  key: string;
  times?: number;
  tail?: string;
  want: string;
}

// The table the back end's test reads too: both sides refuse the same keys for the same reason.
const cases = (shared.cases as SharedCase[]).map((c) => [c.key.repeat(c.times ?? 1) + (c.tail ?? ''), c.want] as const);

describe('keyProblem (shared with the back end)', () => {
  it('has the shared table', () => expect(cases.length).toBeGreaterThan(10));
  it.each(cases)('%j -> %j', (key, want) => expect(keyProblem(key)).toBe(want));
});

describe('typedNameProblem: the reason is about what was typed', () => {
  it.each([
    // a good name inside a folder whose own key is odd still makes a key the service should not get
    ['notes', 'a//b/notes/', '名称中不能有连续的 /'],
    ['', 'd/', '名称不能为空'],
    ['   ', 'd/', '名称不能为空'],
    ['trail/', 'd/trail//', '名称不能以 / 结尾'],
    ['/lead', 'd//lead/', '名称不能以 / 开头'],
    ['../up', 'd/../up/', '名称中的任何一级都不能是 . 或 ..'],
    ['a//b', 'd/a//b/', '名称中不能有连续的 /'],
    ['v1.2', 'd/v1.2/', ''],
    ['x'.repeat(10), 'd/'.repeat(370) + 'x'.repeat(10) + '/', '名称过长：完整路径最多 750 字节，现为 751 字节'],
  ])('%j as %j -> %j', (typed, key, want) => expect(typedNameProblem(typed, key)).toBe(want));
});
