//go:build !linux

package main

// Elsewhere the TUN's routes are the system's own business: the core keeps its stock routes.
const ownExclusions = false

func putExclusions([]exclusionRoutes) error    { return nil }
func removeExclusions([]exclusionRoutes) error { return nil }
func removeExclusionTables([]int) (int, error) { return 0, nil }
