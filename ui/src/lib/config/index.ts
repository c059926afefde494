export * from './builder';
export { renderConfigJson } from './render';
