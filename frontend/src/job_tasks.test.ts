import { describe, expect, it } from 'vitest';
import { ref } from 'vue';
import { jobTasksLoader, type JobFilter } from './job_tasks';
import { deferred } from './testing/fake_host';

const TOTAL = 100000;

/** A back end whose JobTasks answers are released by the test; records each call's window and filter. */
function harness() {
  const calls: { offset: number; limit: number; filter: string; answer: ReturnType<typeof deferred<unknown>> }[] = [];
  const filter = ref<JobFilter>('');
  const loader = jobTasksLoader(
    (_op, _id, offset, limit, f) => {
      const answer = deferred<unknown>();
      calls.push({ offset, limit, filter: f, answer });
      return answer.promise;
    },
    () => 'J1',
    filter,
  );
  const answer = (i: number) => {
    const c = calls[i];
    const n = Math.min(c.limit, TOTAL - c.offset);
    c.answer.resolve({ total: c.filter === 'failed' ? 2 : TOTAL, tasks: Array.from({ length: n }, (_, k) => ({ id: `${c.filter}${c.offset + k}` })) });
  };
  return { calls, filter, loader, answer };
}
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('job tasks loader', () => {
  it('asks for the window in view only, one call at a time, the latest window after the one on its way', async () => {
    const h = harness();
    void h.loader.load();
    h.loader.setWindow(0, 20);
    h.loader.setWindow(50000, 50030);
    h.loader.setWindow(99980, 100000);
    expect(h.calls.length).toBe(1);
    h.answer(0);
    await tick();
    expect(h.calls.map((c) => [c.offset, c.limit])).toEqual([[0, 1], [99980, 20]]);
    h.answer(1);
    await tick();
    expect([...h.loader.rows.value.keys()]).toEqual(Array.from({ length: 20 }, (_, i) => 99980 + i));
    expect(h.loader.total.value).toBe(TOTAL);
    h.loader.setWindow(0, 5000);
    await tick();
    expect(h.calls[2].limit).toBe(500);
  });

  it('drops an answer for a filter no longer chosen and asks again for the chosen one', async () => {
    const h = harness();
    h.loader.setWindow(0, 10);
    h.filter.value = 'failed';
    h.loader.setFilter();
    h.answer(0);
    await tick();
    expect(h.loader.rows.value.size).toBe(0);
    expect(h.calls[1].filter).toBe('failed');
    h.answer(1);
    await tick();
    expect(h.loader.total.value).toBe(2);
    expect(h.loader.rows.value.get(0)?.id).toBe('failed0');
  });

  it('says when the files could not be read', async () => {
    const h = harness();
    void h.loader.load();
    h.calls[0].answer.reject(new Error('没有这个任务'));
    await tick();
    expect(h.loader.error.value).toBe('读取文件列表失败：没有这个任务');
  });
});
