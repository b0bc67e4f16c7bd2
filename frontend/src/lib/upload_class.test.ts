import { describe, expect, it } from 'vitest';
import { readSettings } from './transfer';
import { UPLOAD_CLASS_CHOICES, uploadClassOf, uploadClassTag, uploadRequest } from './upload_class';

describe('the class of new uploads', () => {
  it('offers every class the upload policy takes, in the service’s numbering', () => {
    expect(UPLOAD_CLASS_CHOICES.map((c) => `${c.value}:${c.label}`)).toEqual([
      '0:标准存储',
      '1:低频存储',
      '2:归档存储',
      '3:深度归档存储',
      '4:归档直读存储',
      '5:智能分层存储',
    ]);
  });

  it('reads a class from an answer, standard for anything else', () => {
    const cases: [unknown, number][] = [[1, 1], [5, 5], [0, 0], [6, 0], [-1, 0], [1.5, 0], ['1', 0], [undefined, 0], [null, 0]];
    for (const [v, want] of cases) expect(uploadClassOf(v), String(v)).toBe(want);
    expect(readSettings({ uploadFileType: 3 }).uploadFileType).toBe(3);
    expect(readSettings({}).uploadFileType).toBe(0);
  });

  it('sends the menu’s choice with the files or the folder', () => {
    expect(uploadRequest('files', 1)).toEqual({ op: 'UploadAs', fileType: 1 });
    expect(uploadRequest('folder', 3)).toEqual({ op: 'UploadFolderAs', fileType: 3 });
    expect(uploadRequest('files', 9)).toEqual({ op: 'UploadAs', fileType: 0 });
  });

  it('tags an upload’s row with its class unless it is standard', () => {
    const cases: [{ type: string; fileType?: number }, string][] = [
      [{ type: 'upload', fileType: 1 }, '低频存储'],
      [{ type: 'upload', fileType: 5 }, '智能分层存储'],
      [{ type: 'upload', fileType: 0 }, ''],
      [{ type: 'upload' }, ''],
      [{ type: 'download', fileType: 1 }, ''],
    ];
    for (const [task, want] of cases) expect(uploadClassTag(task), JSON.stringify(task)).toBe(want);
  });
});
