package awg

import (
	awgtun "github.com/amnezia-vpn/amneziawg-go/tun"
	"github.com/sagernet/sing-box/transport/wireguard"
)

// deviceAdapter lets the amneziawg-go device read and write the core's user-space network
// stack. The two WireGuard libraries describe the same packet device with event types of their
// own, so only the events need translating.
type deviceAdapter struct {
	wireguard.Device
	events chan awgtun.Event
}

func newDeviceAdapter(stack wireguard.Device) *deviceAdapter {
	a := &deviceAdapter{Device: stack, events: make(chan awgtun.Event, 1)}
	go func() {
		defer close(a.events)
		for event := range stack.Events() {
			a.events <- awgtun.Event(event)
		}
	}()
	return a
}

func (a *deviceAdapter) Events() <-chan awgtun.Event { return a.events }

var _ awgtun.Device = (*deviceAdapter)(nil)
