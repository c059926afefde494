package main

import (
	"context"
	"errors"
	"fmt"

	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	tun "github.com/sagernet/sing-tun"
)

// ruleBand is the range of policy-rule priorities a TUN inbound with automatic routing owns:
// the core clears the whole band when it starts and when it stops, so a rule in it belongs to
// some run of the core and to nothing else.
type ruleBand struct{ first, last int }

// ruleBands names the bands the configuration at path makes the core claim, and the route
// tables whose throw routes its runs put up.
func ruleBands(ctx context.Context, path string) ([]ruleBand, []int, error) {
	options, err := readOptions(ctx, path)
	if err != nil {
		return nil, nil, err
	}
	var bands []ruleBand
	var tables []int
	for _, inbound := range options.Inbounds {
		if inbound.Type != C.TypeTun {
			continue
		}
		tunOptions, ok := inbound.Options.(*option.TunInboundOptions)
		if !ok || !tunOptions.AutoRoute {
			continue
		}
		first := tunOptions.IPRoute2RuleIndex
		if first == 0 {
			first = tun.DefaultIPRoute2RuleIndex
		}
		bands = append(bands, ruleBand{first, first + 10})
		table := int(tunOptions.IPRoute2TableIndex)
		if table == 0 {
			table = tun.DefaultIPRoute2TableIndex
		}
		tables = append(tables, table)
	}
	return bands, tables, nil
}

// tidy removes what a core started with the configuration at path leaves in the system when
// it ends without stopping (killed, or ended with its host). The interface and its routes
// go with the process; its policy rules stay and would keep sending traffic to a table
// nothing answers, and so do the throw routes that kept excluded destinations out of the
// tunnel. Only to be run while no core of that configuration is running.
func tidy(path string) error {
	bands, tables, err := ruleBands(newContext(), path)
	if err != nil {
		return err
	}
	removed, err := removeRules(bands)
	if removed > 0 {
		fmt.Printf("removed %d policy rules left by an earlier run\n", removed)
	}
	thrown, routesErr := removeExclusionTables(tables)
	if thrown > 0 {
		fmt.Printf("removed %d excluding routes left by an earlier run\n", thrown)
	}
	return errors.Join(err, routesErr)
}
