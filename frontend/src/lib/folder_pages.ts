// One folder listed page by page: what a page of the paged listing adds to the rows shown.

export interface ListedFile {
  key: string;
  size: number;
  putTime: number;
  mimeType: string;
  type: number;
  hash: string;
}

export interface ListPageAnswer {
  dirs?: string[] | null;
  files?: ListedFile[] | null;
  marker?: string | null;
}

export interface FolderRows {
  dirs: string[];
  files: string[];
}

/**
 * Appends one page to the rows: the folder's own marker object (key equal to the prefix) is
 * dropped wherever it stands, and a sub-folder or key that an earlier page already gave is not
 * repeated (a common prefix can span two pages).
 */
export function appendPage(rows: FolderRows, prefix: string, page: ListPageAnswer | null | undefined): FolderRows {
  const seenDirs = new Set(rows.dirs);
  const seenFiles = new Set(rows.files);
  const dirs = [...rows.dirs];
  const files = [...rows.files];
  for (const d of page?.dirs ?? []) {
    if (typeof d !== 'string' || seenDirs.has(d)) continue;
    seenDirs.add(d);
    dirs.push(d);
  }
  for (const f of page?.files ?? []) {
    const key = f?.key;
    if (typeof key !== 'string' || key === prefix || seenFiles.has(key)) continue;
    seenFiles.add(key);
    files.push(key);
  }
  return { dirs, files };
}

/** The continuation marker of a page; "" when the folder is complete. */
export function nextMarker(page: ListPageAnswer | null | undefined): string {
  return typeof page?.marker === 'string' ? page.marker : '';
}

/** Count of entries known so far, as the list header shows it. */
export function countText(entries: number, complete: boolean): string {
  return complete ? `共 ${entries} 项` : `已加载 ${entries} 项，还有更多`;
}

/** The keys of `added` that are not in `before`, in their order. */
export function newKeys(before: FolderRows, after: FolderRows): string[] {
  const had = new Set([...before.dirs, ...before.files]);
  return [...after.dirs, ...after.files].filter((k) => !had.has(k));
}
