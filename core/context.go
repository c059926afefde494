package main

import (
	"context"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/experimental/deprecated"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing/service"

	"veyra/core/awg"
)

// newContext carries the registries of every type a configuration may name: the stock ones
// this build's tags enable, and "awg".
func newContext() context.Context {
	endpoints := include.EndpointRegistry()
	awg.Register(endpoints)
	ctx := service.ContextWith(context.Background(), deprecated.NewStderrManager(log.StdLogger()))
	return box.Context(ctx, include.InboundRegistry(), include.OutboundRegistry(), endpoints,
		include.DNSTransportRegistry(), include.ServiceRegistry())
}
