import { describe, expect, it } from 'vitest';
import { uploadDrop } from './drop_upload';
import type { DropEntry } from './lib/drop_items';

function rig(refuse: (name: string) => boolean = () => false, queueAnswer: unknown = null) {
  const calls: unknown[][] = [];
  const toasts: string[] = [];
  let next = 0;
  const deps = {
    call: async <T,>(op: string, ...args: unknown[]): Promise<T> => {
      calls.push([op, ...args]);
      return (op === 'CreateFolder' ? '创建完成' : queueAnswer) as T;
    },
    send: async (name: string) => {
      if (refuse(name)) throw new Error('磁盘空间不足');
      return `id${next++}`;
    },
    progress: () => undefined,
    toast: (text: string) => void toasts.push(text),
  };
  return { deps, calls, toasts };
}

const empty: DropEntry = {
  name: 'blank',
  isFile: false,
  isDirectory: true,
  createReader: () => ({ readEntries: (ok) => ok([]) }),
};

describe('uploadDrop', () => {
  it('queues received files in groups into the folder shown at the drop, and makes empty folders', async () => {
    const { deps, calls, toasts } = rig();
    const files = Array.from({ length: 45 }, (_, i) => new File(['x'], `f${i}.txt`));
    await uploadDrop(deps, 'b', 'docs/', [], files);
    const queued = calls.filter((c) => c[0] === 'UploadDropped');
    expect(queued.map((c) => (c[1] as string[]).length)).toEqual([20, 20, 5]);
    expect(queued.every((c) => c[2] === 'b' && c[3] === 'docs/')).toBe(true);
    expect(toasts).toEqual([]);

    const folders = rig();
    await uploadDrop(folders.deps, 'b', 'docs/', [empty], []);
    expect(folders.calls).toEqual([['CreateFolder', 'b', 'docs/blank/']]);
  });

  it('goes on past a file the back end refused and says which', async () => {
    const { deps, calls, toasts } = rig((name) => name === 'big.iso');
    await uploadDrop(deps, 'b', '', [], [new File(['1'], 'a.txt'), new File(['2'], 'big.iso'), new File(['3'], 'c.txt')]);
    expect(calls).toEqual([['UploadDropped', ['id0', 'id1'], 'b', '']]);
    expect(toasts).toEqual(['1 项未能上传: big.iso（磁盘空间不足）']);
  });

  it('says what the back end could not queue', async () => {
    const { deps, toasts } = rig(() => false, '未能上传 a.txt: 没有读取权限');
    await uploadDrop(deps, 'b', '', [], [new File(['1'], 'a.txt')]);
    expect(toasts).toEqual(['未能上传 a.txt: 没有读取权限']);
  });
});
