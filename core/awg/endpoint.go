package awg

import (
	"context"
	"fmt"
	"net"
	"net/netip"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"github.com/amnezia-vpn/amneziawg-go/device"
	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/adapter/endpoint"
	"github.com/sagernet/sing-box/common/dialer"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/route/rule"
	"github.com/sagernet/sing-box/transport/wireguard"
	tun "github.com/sagernet/sing-tun"
	"github.com/sagernet/sing/common/bufio"
	E "github.com/sagernet/sing/common/exceptions"
	M "github.com/sagernet/sing/common/metadata"
	N "github.com/sagernet/sing/common/network"
	"github.com/sagernet/sing/service"
)

const Type = "awg"

// The device's default when the document names no MTU: room for the tunnel's own headers
// inside a 1500-byte path.
const defaultMTU = 1408

func Register(registry *endpoint.Registry) {
	endpoint.Register[Options](registry, Type, New)
}

type Endpoint struct {
	endpoint.Adapter
	ctx       context.Context
	router    adapter.Router
	dnsRouter adapter.DNSRouter
	logger    log.ContextLogger
	options   Options
	dialer    N.Dialer
	stack     wireguard.Device

	mu      sync.Mutex
	device  *device.Device
	started atomic.Bool
}

func New(ctx context.Context, router adapter.Router, logger log.ContextLogger, tag string, options Options) (adapter.Endpoint, error) {
	if err := options.validate(); err != nil {
		return nil, err
	}
	if options.MTU == 0 {
		options.MTU = defaultMTU
	}
	peerIsName := false
	for _, peer := range options.Peers {
		if peer.Address != "" && !M.ParseAddr(peer.Address).IsValid() {
			peerIsName = true
		}
	}
	outboundDialer, err := dialer.NewWithOptions(dialer.Options{
		Context:          ctx,
		Options:          options.DialerOptions,
		RemoteIsDomain:   peerIsName,
		ResolverOnDetour: true,
	})
	if err != nil {
		return nil, err
	}
	ep := &Endpoint{
		Adapter:   endpoint.NewAdapterWithDialerOptions(Type, tag, []string{N.NetworkTCP, N.NetworkUDP}, options.DialerOptions),
		ctx:       ctx,
		router:    router,
		dnsRouter: service.FromContext[adapter.DNSRouter](ctx),
		logger:    logger,
		options:   options,
		dialer:    outboundDialer,
	}
	var allowed []netip.Prefix
	for _, peer := range options.Peers {
		allowed = append(allowed, peer.AllowedIPs...)
	}
	ep.stack, err = wireguard.NewDevice(wireguard.DeviceOptions{
		Context:        ctx,
		Logger:         logger,
		Handler:        ep,
		UDPTimeout:     C.UDPTimeout,
		ICMPTimeout:    C.ICMPTimeout,
		MTU:            options.MTU,
		Address:        options.Address,
		AllowedAddress: allowed,
	})
	if err != nil {
		return nil, E.Cause(err, "awg: create the network stack")
	}
	return ep, nil
}

// Start brings the tunnel up once the core's DNS can answer: a peer given by name is resolved
// then, through the core's own resolver.
func (e *Endpoint) Start(stage adapter.StartStage) error {
	if stage != adapter.StartStatePostStart {
		return nil
	}
	endpoints, err := e.resolvePeers()
	if err != nil {
		return err
	}
	config, err := e.options.uapi(endpoints)
	if err != nil {
		return err
	}
	if err := e.stack.Start(); err != nil {
		return err
	}
	dev := device.NewDevice(newDeviceAdapter(e.stack), newPacketBind(e.listen(endpoints)), e.deviceLogger())
	if err := dev.IpcSet(config); err != nil {
		dev.Close()
		return E.Cause(err, "awg: configure the device")
	}
	if err := dev.Up(); err != nil {
		dev.Close()
		return E.Cause(err, "awg: bring the device up")
	}
	e.mu.Lock()
	e.device = dev
	e.mu.Unlock()
	e.started.Store(true)
	return nil
}

func (e *Endpoint) resolvePeers() ([]netip.AddrPort, error) {
	endpoints := make([]netip.AddrPort, len(e.options.Peers))
	for i, peer := range e.options.Peers {
		if peer.Address == "" {
			continue
		}
		if addr := M.ParseAddr(peer.Address); addr.IsValid() {
			endpoints[i] = netip.AddrPortFrom(addr.Unmap(), peer.Port)
			continue
		}
		var query adapter.DNSQueryOptions
		if resolving, ok := e.dialer.(dialer.ResolveDialer); ok {
			query = resolving.QueryOptions()
		}
		addrs, err := e.dnsRouter.Lookup(e.ctx, peer.Address, query)
		if err != nil {
			return nil, E.Cause(err, "awg: resolve peers[", i, "].address ", peer.Address)
		}
		if len(addrs) == 0 {
			return nil, E.New("awg: resolve peers[", i, "].address ", peer.Address, ": no address")
		}
		endpoints[i] = netip.AddrPortFrom(addrs[0].Unmap(), peer.Port)
	}
	return endpoints, nil
}

// listen opens the tunnel's socket: on the chosen port for a server, else through the core's
// dialer towards the first peer.
func (e *Endpoint) listen(endpoints []netip.AddrPort) func(ctx context.Context) (net.PacketConn, error) {
	if e.options.ListenPort != 0 {
		return func(ctx context.Context) (net.PacketConn, error) {
			var lc net.ListenConfig
			return lc.ListenPacket(ctx, "udp", fmt.Sprintf(":%d", e.options.ListenPort))
		}
	}
	var toward M.Socksaddr
	for _, ep := range endpoints {
		if ep.IsValid() {
			toward = M.SocksaddrFromNetIP(ep)
			break
		}
	}
	return func(ctx context.Context) (net.PacketConn, error) {
		return e.dialer.ListenPacket(ctx, toward)
	}
}

func (e *Endpoint) deviceLogger() *device.Logger {
	return &device.Logger{
		Verbosef: func(format string, args ...any) {
			e.logger.Debug(strings.ToLower(fmt.Sprintf(format, args...)))
		},
		Errorf: func(format string, args ...any) {
			e.logger.Error(strings.ToLower(fmt.Sprintf(format, args...)))
		},
	}
}

func (e *Endpoint) Close() error {
	e.started.Store(false)
	e.mu.Lock()
	dev := e.device
	e.device = nil
	e.mu.Unlock()
	if dev != nil {
		dev.Close()
	} else {
		e.stack.Close()
	}
	return nil
}

// addresses answers what a destination given by name resolves to (nil for an address), once
// the tunnel is up.
func (e *Endpoint) addresses(ctx context.Context, destination M.Socksaddr) ([]netip.Addr, error) {
	if !e.started.Load() {
		return nil, E.New("awg: the tunnel is not up yet")
	}
	if !destination.IsFqdn() {
		return nil, nil
	}
	return e.dnsRouter.Lookup(ctx, destination.Fqdn, adapter.DNSQueryOptions{})
}

func (e *Endpoint) DialContext(ctx context.Context, network string, destination M.Socksaddr) (net.Conn, error) {
	addrs, err := e.addresses(ctx, destination)
	if err != nil {
		return nil, err
	}
	if addrs != nil {
		return N.DialSerial(ctx, e.stack, network, destination, addrs)
	}
	return e.stack.DialContext(ctx, network, destination)
}

func (e *Endpoint) ListenPacket(ctx context.Context, destination M.Socksaddr) (net.PacketConn, error) {
	addrs, err := e.addresses(ctx, destination)
	if err != nil {
		return nil, err
	}
	if addrs != nil {
		packetConn, addr, err := N.ListenSerial(ctx, e.stack, destination, addrs)
		if err != nil {
			return nil, err
		}
		return newNamedPacketConn(packetConn, M.SocksaddrFrom(addr, destination.Port), destination), nil
	}
	return e.stack.ListenPacket(ctx, destination)
}

// Connections that a peer opens towards this side of the tunnel (the server role) are handed
// to the core's router like those of any inbound.

func (e *Endpoint) PrepareConnection(network string, source M.Socksaddr, destination M.Socksaddr, routeContext tun.DirectRouteContext, timeout time.Duration) (tun.DirectRouteDestination, error) {
	if !e.started.Load() {
		return nil, E.New("awg: the tunnel is not up yet")
	}
	ipVersion := uint8(4)
	if destination.IsIPv6() {
		ipVersion = 6
	}
	route, err := e.router.PreMatch(adapter.InboundContext{
		Inbound:     e.Tag(),
		InboundType: Type,
		IPVersion:   ipVersion,
		Network:     network,
		Source:      source,
		Destination: destination,
	}, routeContext, timeout, false)
	if err != nil && rule.IsBypassed(err) {
		err = nil
	}
	return route, err
}

func (e *Endpoint) NewConnectionEx(ctx context.Context, conn net.Conn, source M.Socksaddr, destination M.Socksaddr, onClose N.CloseHandlerFunc) {
	metadata := e.inboundMetadata(source, destination)
	e.logger.InfoContext(ctx, "inbound connection from ", source, " to ", destination)
	e.router.RouteConnectionEx(ctx, conn, metadata, onClose)
}

func (e *Endpoint) NewPacketConnectionEx(ctx context.Context, conn N.PacketConn, source M.Socksaddr, destination M.Socksaddr, onClose N.CloseHandlerFunc) {
	metadata := e.inboundMetadata(source, destination)
	if metadata.OriginDestination.IsValid() {
		conn = bufio.NewNATPacketConn(bufio.NewNetPacketConn(conn), destination, metadata.Destination)
	}
	e.logger.InfoContext(ctx, "inbound packet connection from ", source, " to ", destination)
	e.router.RoutePacketConnectionEx(ctx, conn, metadata, onClose)
}

func (e *Endpoint) inboundMetadata(source, destination M.Socksaddr) adapter.InboundContext {
	metadata := adapter.InboundContext{Inbound: e.Tag(), InboundType: Type, Source: source, Destination: destination}
	if local, ok := e.ownAddress(destination); ok {
		metadata.OriginDestination = destination
		metadata.Destination = local
	}
	return metadata
}

// ownAddress maps this side's own tunnel address to loopback: a peer reaching it means a
// service on this machine, and the user-space stack would drop a packet addressed to loopback.
func (e *Endpoint) ownAddress(destination M.Socksaddr) (M.Socksaddr, bool) {
	for _, prefix := range e.options.Address {
		if prefix.Addr() == destination.Addr {
			loopback := netip.IPv6Loopback()
			if destination.Addr.Is4() {
				loopback = netip.AddrFrom4([4]byte{127, 0, 0, 1})
			}
			return M.SocksaddrFrom(loopback, destination.Port), true
		}
	}
	return destination, false
}
