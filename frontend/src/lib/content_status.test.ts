import { expect, it } from 'vitest';
import { contentProblem } from './content_status';

it.each([
  [{ status: 200, text: 'hello' }, ''],
  [{ status: 206, text: '' }, ''],
  // real content may start like a failure text; only the status decides
  [{ status: 200, text: '拉取失败: this is my note' }, ''],
  [{ status: 404, text: '{"error":"Document not found"}' }, '拉取失败: HTTP 404\n{"error":"Document not found"}'],
  [{ status: 401, text: '  ' }, '拉取失败: HTTP 401'],
  [{ status: 302, text: '' }, '拉取失败: HTTP 302'],
  [{ status: 0, text: 'Could not resolve host' }, '拉取失败: Could not resolve host'],
  [null, '拉取失败: 没有应答'],
])('%j -> %j', (answer, want) => expect(contentProblem(answer)).toBe(want));
