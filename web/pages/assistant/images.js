// Images attached to an assistant message: taken from a picker, a paste or a drop, refused above
// 8 MiB, scaled to at most 2,048 px on the longer side and re-encoded as JPEG; stored once in the
// backend's image store and loaded back by `dbId` when a message is shown without its data.
import { api } from '../../shell/api.js';

export const MAX_IMAGE_BYTES = 8 * 1024 * 1024;
export const MAX_IMAGE_SIDE = 2048;
export const JPEG_QUALITY = 0.85;

export class ImageTooLargeError extends Error {}

export function scaledSize(width, height, max = MAX_IMAGE_SIDE) {
  const longer = Math.max(width, height);
  if (!(longer > max)) return { width: Math.round(width), height: Math.round(height) };
  const ratio = max / longer;
  return { width: Math.round(width * ratio), height: Math.round(height * ratio) };
}

export const isImageFile = (file) => typeof file?.type === 'string' && file.type.startsWith('image/');

export function pendingImageId(now = Date.now()) {
  let tail = '';
  while (tail.length < 4) tail += Math.random().toString(36).slice(2);
  return `${now}${tail.slice(0, 4)}`;
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

function decode(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('decode failed'));
    img.src = src;
  });
}

// The pending image for a file: {id, dataUrl, name, width, height}. Rejects with
// ImageTooLargeError above the size limit.
export async function prepareImage(file) {
  if (file.size > MAX_IMAGE_BYTES) throw new ImageTooLargeError(file.name);
  const img = await decode(await readAsDataUrl(file));
  const size = scaledSize(img.naturalWidth || img.width, img.naturalHeight || img.height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext('2d').drawImage(img, 0, 0, size.width, size.height);
  return {
    id: pendingImageId(),
    dataUrl: canvas.toDataURL('image/jpeg', JPEG_QUALITY),
    name: file.name || 'image.jpg',
    width: size.width,
    height: size.height,
  };
}

// Loaded images by dbId, so that every message that refers to one shows it after one load.
const loaded = new Map();

export function knownImage(dbId) {
  const entry = loaded.get(dbId);
  return typeof entry === 'string' ? entry : null;
}

export function rememberImage(dbId, dataUrl) {
  if (dbId && typeof dataUrl === 'string') loaded.set(dbId, dataUrl);
}

// The image's data URL from the store (one request per dbId at a time); rejects when it is gone.
export function loadStoredImage(dbId) {
  const entry = loaded.get(dbId);
  if (typeof entry === 'string') return Promise.resolve(entry);
  if (entry) return entry;
  const request = api.loadImage(dbId).then(
    (dataUrl) => {
      if (typeof dataUrl !== 'string' || !dataUrl.startsWith('data:image/')) throw new Error('not an image');
      loaded.set(dbId, dataUrl);
      return dataUrl;
    },
    (error) => {
      loaded.delete(dbId);
      throw error;
    },
  );
  loaded.set(dbId, request);
  return request;
}

export function storeImage(dbId, dataUrl) {
  rememberImage(dbId, dataUrl);
  return Promise.resolve()
    .then(() => api.saveImage(dbId, dataUrl))
    .catch((error) => console.warn('图片保存失败:', error));
}
