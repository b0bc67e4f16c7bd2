import { ref } from 'vue';
import { asReport, type OpReport } from '../lib/op_report';
import type { PathsMeasure } from '../lib/storage_classes';
import { errorText, type CallFn } from '../root_state';

export type StorageOp = 'ChangeType' | 'RestoreArchived' | 'ExpireAfterDays' | 'SetLifecycle';

/** A setting's report; a restore also says what it did not ask again. */
export interface StorageReport extends OpReport {
  restoring: number;
  restored: number;
  notArchived: number;
}

function storageReport(answer: unknown): StorageReport {
  const a = (answer ?? {}) as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { ...asReport(answer), restoring: num(a.restoring), restored: num(a.restored), notArchived: num(a.notArchived) };
}

/** The storage dialog's data: what the ticked paths hold, and the report of the last setting. */
export function createStorageSettings(call: CallFn) {
  const measure = ref<PathsMeasure | null>(null);
  const measureError = ref('');
  const busy = ref(false);
  const report = ref<StorageReport | null>(null);
  let run = 0;

  async function load(bucket: string, paths: string[]): Promise<void> {
    const mine = ++run;
    measure.value = null;
    measureError.value = '';
    report.value = null;
    try {
      const m = await call<PathsMeasure>('MeasurePaths', bucket, paths);
      if (mine === run) measure.value = m;
    } catch (e) {
      if (mine === run) measureError.value = errorText(e) || '无法读取所选文件';
    }
  }

  /** Sends one setting for the paths; the report stays shown until the next load. */
  async function apply(op: StorageOp, bucket: string, paths: string[], arg: unknown): Promise<StorageReport> {
    const mine = run;
    busy.value = true;
    try {
      const r = storageReport(await call<unknown>(op, bucket, paths, arg).catch((e: unknown) => errorText(e)));
      if (mine === run) report.value = r;
      return r;
    } finally {
      busy.value = false;
    }
  }

  function stop(): void {
    run++;
  }

  return { measure, measureError, busy, report, load, apply, stop };
}
