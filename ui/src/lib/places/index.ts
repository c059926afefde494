// The names, keys and groups of locations, as every page and the connection's notices show them.
export * from './labels';
export * from './groups';
