import { collectDrop, type DropEntry, type DropPlan } from './lib/drop_items';
import { errorText, type CallFn } from './root_state';
import type { ToastTone } from './lib/toast';
import { queueAnswerOutcome } from './lib/op_report';

export interface DropUploadDeps {
  call: CallFn;
  /** Sends one dropped file's bytes to the back end; answers the drop's id. */
  send: (name: string, file: File) => Promise<string>;
  progress: (text: string) => void;
  toast: (text: string, tone: ToastTone) => void;
}

// Tasks are queued a few files at a time, so the first uploads start while later files still arrive.
const QUEUE_EVERY = 20;

/** Uploads what the browser's drop holds into `prefix` of `bucket`. */
export async function uploadDrop(
  deps: DropUploadDeps,
  bucket: string,
  prefix: string,
  entries: DropEntry[],
  plainFiles: File[],
): Promise<void> {
  let plan: DropPlan;
  const failed: string[] = [];
  if (entries.length > 0) {
    const walked = await collectDrop(entries);
    plan = walked.plan;
    failed.push(...walked.failed);
  } else {
    plan = { files: plainFiles.map((file) => ({ name: file.name, file })), emptyFolders: [] };
  }
  let reason = '';
  for (const folder of plan.emptyFolders) {
    const answer = await deps.call<string>('CreateFolder', bucket, prefix + folder).catch((e: unknown) => errorText(e));
    if (answer !== '创建完成' && answer !== '创建失败已存在的目录') {
      failed.push(folder);
      reason ||= String(answer);
    }
  }
  let ids: string[] = [];
  const refusedAnswers: string[] = [];
  const queue = async () => {
    if (ids.length === 0) return;
    const batch = ids;
    ids = [];
    // Empty when all of the batch was queued, else what was not, with why.
    const answer = await deps.call<unknown>('UploadDropped', batch, bucket, prefix);
    if (typeof answer === 'string' && answer !== '') refusedAnswers.push(answer);
  };
  let sent = 0;
  for (const { name, file } of plan.files) {
    deps.progress(`正在接收拖入的文件 ${sent + 1}/${plan.files.length}: ${name}`);
    try {
      ids.push(await deps.send(name, file));
      sent += 1;
      if (ids.length >= QUEUE_EVERY) await queue();
    } catch (e) {
      failed.push(name);
      reason ||= errorText(e);
    }
  }
  await queue().catch((e: unknown) => {
    reason ||= errorText(e);
  });
  deps.progress('');
  if (refusedAnswers.length > 0) {
    const someQueued = refusedAnswers.some((answer) => queueAnswerOutcome(answer) === 'warning');
    deps.toast(refusedAnswers.join('；'), someQueued ? 'warn' : 'error');
  }
  if (failed.length > 0) deps.toast(`${failed.length} 项未能上传: ${failed[0]}${reason ? '（' + reason + '）' : ''}`, 'error');
}
