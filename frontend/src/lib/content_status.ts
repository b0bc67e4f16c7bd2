export interface ContentAnswer {
  status: number;
  text: string;
  /** The service's hash of the bytes received. */
  hash?: string;
}

/**
 * Why fetched content must not be edited: no answer at all, or an answer other than 2xx (a 404
 * page, an expired link's text), which a save would write over the object. "" when it is content.
 */
export function contentProblem(answer: ContentAnswer | null | undefined): string {
  const status = typeof answer?.status === 'number' ? answer.status : 0;
  const text = typeof answer?.text === 'string' ? answer.text : '';
  if (status === 0) return '拉取失败: ' + (text || '没有应答');
  if (status < 200 || status > 299) return `拉取失败: HTTP ${status}` + (text.trim() ? `\n${text.trim().slice(0, 500)}` : '');
  return '';
}
