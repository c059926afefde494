//go:build !linux

package main

// Elsewhere the system removes a TUN interface's routes together with the interface.
func removeRules([]ruleBand) (int, error) { return 0, nil }
