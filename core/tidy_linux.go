package main

import (
	"errors"
	"fmt"

	"github.com/sagernet/netlink"
)

func removeRules(bands []ruleBand) (int, error) {
	if len(bands) == 0 {
		return 0, nil
	}
	rules, err := netlink.RuleList(netlink.FAMILY_ALL)
	if err != nil {
		return 0, fmt.Errorf("list policy rules: %w", err)
	}
	removed := 0
	var errs []error
	for _, rule := range rules {
		if !inBands(bands, rule.Priority) {
			continue
		}
		target := netlink.NewRule()
		target.Family = rule.Family
		target.Priority = rule.Priority
		if err := netlink.RuleDel(target); err != nil {
			errs = append(errs, fmt.Errorf("remove policy rule %d: %w", rule.Priority, err))
			continue
		}
		removed++
	}
	return removed, errors.Join(errs...)
}

func inBands(bands []ruleBand, priority int) bool {
	for _, b := range bands {
		if priority >= b.first && priority <= b.last {
			return true
		}
	}
	return false
}
