//go:build !linux

package main

// Elsewhere the core's own teardown removes its interface.
func dropOwnInterfaces() {}
