import { describe, expect, it } from 'vitest';
import shared from '../../../tests/data/meta_rules_cases.json';
import { headerChanges, headerValueProblem, metaDiff, metaNameProblem, metaValueProblem } from './meta_rules';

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
    ['an entry emptied is removed', [{ name: 'color', value: '' }, { name: 'rev', value: '7' }], { color: '' }, ''],
    ['every entry emptied or taken out', [{ name: 'rev', value: '' }], { color: '', rev: '' }, ''],
    // the entries emptied count nothing toward the 1024 bytes the rest may hold
    ['emptied beside a full one', [{ name: 'color', value: '' }, { name: 'n', value: 'x'.repeat(200) }], { color: '', rev: '', n: 'x'.repeat(200) }, ''],
    ['an entry emptied and named again', [{ name: 'rev', value: '' }, { name: 'rev', value: '8' }], {}, '元数据名称重复：rev'],
  ])('%s', (_n, rows, meta, problem) => {
    expect(metaDiff(before, rows)).toEqual({ meta, problem });
  });
});

describe('headerChanges', () => {
  const none = { typed: '', clear: false };
  it.each([
    ['blank fields leave the headers as they are', { cacheControl: none, contentDisposition: none }, {}, ''],
    ['a typed value replaces a header', { cacheControl: { typed: ' no-cache ', clear: false }, contentDisposition: none }, { cacheControl: 'no-cache' }, ''],
    ['清除 removes a header: sent empty', { cacheControl: { typed: '', clear: true }, contentDisposition: none }, { cacheControl: '' }, ''],
    ['清除 wins over what was typed', { cacheControl: none, contentDisposition: { typed: 'inline', clear: true } }, { contentDisposition: '' }, ''],
    ['both removed', { cacheControl: { typed: '', clear: true }, contentDisposition: { typed: '', clear: true } }, { cacheControl: '', contentDisposition: '' }, ''],
    ['a value refused names its header', { cacheControl: none, contentDisposition: { typed: 'attachment; filename="报告.pdf"', clear: false } }, {}, 'Content-Disposition 只能含 ASCII 字母、数字、符号和空格'],
    // a refused text in a header being removed is not sent, so it is no problem
    ['a refused text under 清除', { cacheControl: { typed: '缓存', clear: true }, contentDisposition: none }, { cacheControl: '' }, ''],
  ])('%s', (_n, edits, change, problem) => {
    expect(headerChanges(edits)).toEqual({ change, problem });
  });
});
