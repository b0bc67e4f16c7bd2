import { describe, expect, it } from 'vitest';
import shared from '../../../tests/data/meta_rules_cases.json';
import { headerValueProblem, metaDiff, metaNameProblem, metaValueProblem } from './meta_rules';

describe('the table the back end checks too', () => {
  it.each(shared.cases.map((c) => [c.kind, c.text, c.want] as const))('%s %j', (kind, text, want) => {
    const check = kind === 'name' ? metaNameProblem : kind === 'value' ? metaValueProblem : headerValueProblem;
    expect(check(text)).toBe(want);
  });
});

describe('metaDiff', () => {
  const before = { color: 'blue', rev: '7' };
  it.each([
    ['unchanged', [{ name: 'color', value: 'blue' }, { name: 'rev', value: '7' }], {}, ''],
    ['one changed, one removed, one added', [{ name: 'color', value: 'red' }, { name: 'owner', value: 'ops' }], { color: 'red', rev: '', owner: 'ops' }, ''],
    ['an empty row is left out', [{ name: 'color', value: 'blue' }, { name: 'rev', value: '7' }, { name: ' ', value: '' }], {}, ''],
    ['a name twice', [{ name: 'a', value: '1' }, { name: 'a', value: '2' }], {}, '元数据名称重复：a'],
    ['a refused name', [{ name: 'a.b', value: '1' }], {}, '元数据名称只能含字母、数字、- 和 _：a.b'],
    ['a name without value', [{ name: 'a', value: '' }], {}, '请填写元数据的值：a'],
  ])('%s', (_n, rows, meta, problem) => {
    expect(metaDiff(before, rows)).toEqual({ meta, problem });
  });
});
