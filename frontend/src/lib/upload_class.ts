// The storage class of new uploads: chosen in the upload menu or as the transfer settings'
// default, and shown on an upload's row.
import { STORAGE_CLASSES, storageClassLabel } from './details';

export const UPLOAD_CLASS_CHOICES = STORAGE_CLASSES.map((label, value) => ({ value, label }));

/** A class as an answer carries it; anything that is not one of the classes is standard (0). */
export function uploadClassOf(v: unknown): number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v < STORAGE_CLASSES.length ? v : 0;
}

/** The operation that uploads with the class chosen in the menu, and its class argument. */
export function uploadRequest(what: 'files' | 'folder', fileType: number): { op: 'UploadAs' | 'UploadFolderAs'; fileType: number } {
  return { op: what === 'folder' ? 'UploadFolderAs' : 'UploadAs', fileType: uploadClassOf(fileType) };
}

/** The tag an upload's row shows: its class when it is not standard, else nothing. */
export function uploadClassTag(task: { type: string; fileType?: number }): string {
  if (task.type !== 'upload' || !task.fileType) return '';
  return storageClassLabel(task.fileType);
}
