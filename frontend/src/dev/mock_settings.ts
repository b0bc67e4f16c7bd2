// The transfer settings of the mock page, kept in memory: each change answers the whole settings
// as the back end does, and a value out of range is refused with the back end's text.

type Settings = {
  concurrency: number;
  downloadFolder: string;
  continueAtStart: boolean;
  uploadLimitKiB: number;
  downloadLimitKiB: number;
  uploadFileType: number;
  trashKeepDays: number;
};

const DEFAULT_FOLDER = '/home/u/Downloads';
const MAX_LIMIT_KIB = 1024 * 1024;
const STORAGE_CLASS_COUNT = 6;
const MAX_KEEP_DAYS = 3650;

const whole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

export function settingsOps(): Record<string, (...args: any[]) => unknown> {
  const s: Settings = { concurrency: 3, downloadFolder: '', continueAtStart: false, uploadLimitKiB: 0, downloadLimitKiB: 0, uploadFileType: 0, trashKeepDays: 30 };
  const answer = () => ({ ...s, defaultDownloadFolder: DEFAULT_FOLDER, notice: '' });
  return {
    GetTransferSettings: answer,
    SetTransferSettings: (concurrency: unknown, folder: unknown, continueAtStart: unknown) => {
      if (!whole(concurrency) || concurrency < 1 || concurrency > 10) throw new Error('同时传输数应在 1 到 10 之间');
      const f = String(folder ?? '');
      if (f !== '' && !f.startsWith('/')) throw new Error('下载目录须为绝对路径: ' + f);
      Object.assign(s, { concurrency, downloadFolder: f.length > 1 ? f.replace(/\/+$/, '') : f, continueAtStart: continueAtStart === true });
      return answer();
    },
    SetBandwidthLimits: (up: unknown, down: unknown) => {
      const range = `应在 0 到 ${MAX_LIMIT_KIB} KiB/s 之间（0 为不限）`;
      if (!whole(up) || up < 0 || up > MAX_LIMIT_KIB) throw new Error('上传限速' + range);
      if (!whole(down) || down < 0 || down > MAX_LIMIT_KIB) throw new Error('下载限速' + range);
      Object.assign(s, { uploadLimitKiB: up, downloadLimitKiB: down });
      return answer();
    },
    SetUploadClass: (fileType: unknown) => {
      if (!whole(fileType) || fileType < 0 || fileType >= STORAGE_CLASS_COUNT)
        throw new Error(`存储类型应在 0 到 ${STORAGE_CLASS_COUNT - 1} 之间`);
      s.uploadFileType = fileType;
      return answer();
    },
    SetTrashKeepDays: (days: unknown) => {
      if (!whole(days) || days < 0 || days > MAX_KEEP_DAYS) throw new Error(`回收站保留天数应在 0 到 ${MAX_KEEP_DAYS} 之间`);
      s.trashKeepDays = days;
      return answer();
    },
  };
}
