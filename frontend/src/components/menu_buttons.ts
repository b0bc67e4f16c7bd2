import type { MenuId } from '../lib/menus';
import type { IconName } from './icons';

export interface MenuButton {
  id: MenuId;
  tooltip: string;
  icon: IconName;
  tone?: 'primary' | 'danger';
}

// Left to right; the divider stands between the download and upload buttons.
export const ACTION_BUTTONS: MenuButton[] = [
  { id: 'menu_copy_this', tooltip: '复制至此', icon: 'copyHere', tone: 'primary' },
  { id: 'menu_cancel_copy', tooltip: '取消复制', icon: 'cross', tone: 'danger' },
  { id: 'menu_move_this', tooltip: '移动至此', icon: 'moveHere', tone: 'primary' },
  { id: 'menu_cancel', tooltip: '取消移动', icon: 'cross', tone: 'danger' },
  { id: 'menu_share', tooltip: '分享', icon: 'share' },
  { id: 'menu_copy', tooltip: '复制', icon: 'sheets' },
  { id: 'menu_move', tooltip: '移动', icon: 'folderArrow' },
  { id: 'menu_rename', tooltip: '重命名', icon: 'pencil' },
  { id: 'menu_download', tooltip: '下载', icon: 'downToBar' },
  { id: 'menu_details', tooltip: '详情', icon: 'info' },
  { id: 'menu_storage', tooltip: '存储类型与生命周期', icon: 'layers' },
];

export const FILE_BUTTONS: MenuButton[] = [
  { id: 'menu_upload', tooltip: '上传文件', icon: 'upFromBar' },
  { id: 'menu_mkdir', tooltip: '新建文件/文件夹', icon: 'folderPlus' },
  { id: 'menu_screen', tooltip: '截图上传', icon: 'picture' },
  { id: 'menu_sync', tooltip: '同步此文件夹…', icon: 'sync' },
  // a folder row's own: the row's folder, not the one shown (only in the row's menu)
  { id: 'menu_sync_folder', tooltip: '同步此文件夹…', icon: 'sync' },
  { id: 'menu_delete', tooltip: '删除', icon: 'bin', tone: 'danger' },
];
