//go:build !linux

package main

import "errors"

// Elsewhere the same promise needs the platform's own packet filter (see docs/kill-switch.md).
var errNoBlock = errors.New("the block is not available on this system")

func putBlockUp(blockPlan) error { return errNoBlock }
func takeBlockDown() error       { return errNoBlock }
