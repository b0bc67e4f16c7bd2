// What a drop onto the file view holds: files with their place below the folder shown
// ("photos/2024/a.jpg"), and folders that are empty (they become folder markers).

export interface DroppedFile {
  name: string;
  file: File;
}

export interface DropPlan {
  files: DroppedFile[];
  emptyFolders: string[]; // each ends with "/"
}

/** The part of the browser's FileSystemEntry that a drop walk uses. */
export interface DropEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  file?(ok: (f: File) => void, fail: (e: unknown) => void): void;
  createReader?(): { readEntries(ok: (entries: DropEntry[]) => void, fail: (e: unknown) => void): void };
}

function fileOf(entry: DropEntry): Promise<File> {
  return new Promise((ok, fail) => entry.file!(ok, fail));
}

// A reader hands out a folder in batches (100 at a time in Chromium) until an empty one.
async function childrenOf(entry: DropEntry): Promise<DropEntry[]> {
  const reader = entry.createReader!();
  const all: DropEntry[] = [];
  for (;;) {
    const batch = await new Promise<DropEntry[]>((ok, fail) => reader.readEntries(ok, fail));
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}

async function walk(entry: DropEntry, base: string, plan: DropPlan, failed: string[]): Promise<void> {
  const name = base + entry.name;
  try {
    if (entry.isFile) {
      plan.files.push({ name, file: await fileOf(entry) });
      return;
    }
    if (!entry.isDirectory) return;
    const children = await childrenOf(entry);
    if (children.length === 0) plan.emptyFolders.push(name + '/');
    for (const child of children) await walk(child, name + '/', plan, failed);
  } catch {
    failed.push(name);
  }
}

/** Walks the dropped entries; `failed` names what could not be read. */
export async function collectDrop(entries: DropEntry[]): Promise<{ plan: DropPlan; failed: string[] }> {
  const plan: DropPlan = { files: [], emptyFolders: [] };
  const failed: string[] = [];
  for (const entry of entries) await walk(entry, '', plan, failed);
  return { plan, failed };
}

/** Whether a drag carries files from outside the page (not text or a link). */
export function carriesFiles(types: readonly string[] | undefined): boolean {
  return types !== undefined && Array.from(types).includes('Files');
}
