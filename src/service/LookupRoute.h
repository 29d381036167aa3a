#pragma once

// Where a name lookup made now would travel, as the tunnel controller sees
// the machine: out on the local network (no block), inside our tunnel, or
// nowhere (the block is held and no tunnel of ours is up, so a lookup would
// have to leave outside the tunnel and must not be made). Unknown until the
// controller has first looked: nothing is learnt then, and a remembered
// address is used when there is one.
enum class LookupRoute { Unknown, Open, Tunnel, Blocked };

// A lookup made on this route cannot leak, and its answer can be kept.
inline bool lookupsAreSafe(LookupRoute route)
{
    return route == LookupRoute::Open || route == LookupRoute::Tunnel;
}
