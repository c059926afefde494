package main

import (
	"context"
	"fmt"

	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	tun "github.com/sagernet/sing-tun"
)

// ruleBand is the range of policy-rule priorities a TUN inbound with automatic routing owns:
// the core clears the whole band when it starts and when it stops, so a rule in it belongs to
// some run of the core and to nothing else.
type ruleBand struct{ first, last int }

// ruleBands names the bands the configuration at path makes the core claim.
func ruleBands(ctx context.Context, path string) ([]ruleBand, error) {
	options, err := readOptions(ctx, path)
	if err != nil {
		return nil, err
	}
	var bands []ruleBand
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
	}
	return bands, nil
}

// tidy removes what a core started with the configuration at path leaves in the system when
// it ends without stopping (killed, or ended with its host). The interface and its routes
// go with the process; its policy rules stay and would keep sending traffic to a table
// nothing answers. Only to be run while no core of that configuration is running.
func tidy(path string) error {
	bands, err := ruleBands(newContext(), path)
	if err != nil {
		return err
	}
	removed, err := removeRules(bands)
	if removed > 0 {
		fmt.Printf("removed %d policy rules left by an earlier run\n", removed)
	}
	return err
}
