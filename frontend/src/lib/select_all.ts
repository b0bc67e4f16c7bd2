// What the select-all box in the list header ticks, in its own words. Without a filter it ticks
// the whole folder, pages not listed yet included (an action on them lists the rest first), as a
// file manager's "select all" does; with a filter only the rows the filter leaves.

export function selectAllLabel(filtering: boolean, shown: number, complete: boolean): string {
  if (filtering) return `全选筛选出的 ${shown} 项`;
  return complete ? '全选此文件夹' : '全选此文件夹（包括尚未加载的项）';
}
