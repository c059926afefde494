export * from './constants';
export { buildVlessOutbound, buildHysteria2Outbound, buildAwgEndpoint } from './outbounds';
export { assembleConfig } from './assemble';
export {
  generateSingboxConfig,
  generateVlessConfig,
  generateHysteria2Config,
  generateAmneziaWgConfig,
  generateSingboxConfigMulti,
} from './generate';
export { renderConfigJson } from './render';
