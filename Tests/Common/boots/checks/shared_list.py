# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The shared buffer list (Client/SharedList.cpp): the nodes a load built
from the client's hand-off blocks, and a second load that adopts them."""

from .. import expectations as ex
from ..lines import value
from .checker import SETUP, block, expect_cleanup, expect_load, expect_status


def check_nodes(check, step, test):
    expected = ex.expected_heap_nodes()
    listed = test.first("LIST", step=step)
    check.expect(f"{step}: list protocol Revision", ex.HEAP_LIST_REVISION, value(listed, "revision"))
    # Pool, not the image: the interface outlives an image whose entry fails.
    check.expect(f"{step}: memory type of the list protocol's interface", ex.EFI_BOOT_SERVICES_DATA,
                 value(listed, "memtype"), show=str)
    check.expect(f"{step}: nodes in the list", len(expected), value(listed, "nodes"), show=str)
    check.expect(f"{step}: the walk comes back to the list head", 1, value(listed, "closed"), show=str)
    check.expect(f"{step}: every back link names the node before", 1, value(listed, "backlinks"), show=str)
    seen = {value(node, "index"): node for node in test.all("NODE", step=step)}
    for index, want in enumerate(expected):
        node = seen.get(index)
        label = f"{step}: node {index} (handle {want['handle']:#x}, {want['size']} bytes)"
        if node is None:
            check.fail(label, "reported", "missing")
            continue
        check.expect(f"{label}: signature", ex.HEAP_SIGNATURE, value(node, "sig"))
        check.expect(f"{label}: handle", want["handle"], value(node, "handle"))
        check.expect(f"{label}: size", want["size"], value(node, "size"), show=str)
        check.expect(f"{label}: pool kind", want["kind"], value(node, "kind"))
        check.expect(f"{label}: state", want["state"], value(node, "state"))
        check.expect(f"{label}: header bytes 14 and 15 (carried along)", want["reserved"].hex().upper(),
                     node.get("rsv"), show=str)
        check.expect(f"{label}: memory type of the node", want["memtype"], value(node, "memtype"), show=str)
        check.expect(f"{label}: data copied out of the hand-off block", 1, value(node, "copied"), show=str)
        data = node.get("data", "")
        check.expect(f"{label}: data", want["data"].hex().upper() or "-", data, show=str)


def check_shared_list(check, run):
    check.case("shared buffer list")
    test = block(check, run, "sharedlist")
    if test is None:
        return
    hobs = test.first("HOBS")
    check.expect("shared list protocols left before the first load" + SETUP, 0, value(hobs, "lists-before"),
                 show=str)
    check.expect("the firmware's hand-off block list" + SETUP, 1, value(hobs, "firmware-list"), show=str)
    expect_status(check, "putting the hand-made hand-off block list in place" + SETUP, hobs, "install")
    check.expect("the hand-made list found in the configuration table" + SETUP, 1, value(hobs, "installed"),
                 show=str)
    owner = test.first("LISTLOAD", step="owner")
    expect_load(check, "first load", owner)
    check.expect("first load: shared list protocol instances", 1, value(owner, "heaplists"), show=str)
    if value(owner, "heaplists") == 1:
        check_nodes(check, "owner", test)
        for handle in (0x5A01, 0x5A02):
            found = test.first("CCOUNT", handle=f"{handle:#X}".replace("0X", "0x"))
            label = f"C caller walk for handle {handle:#x}"
            check.expect(f"{label}: nodes counted", len(ex.expected_heap_nodes()), value(found, "count"), show=str)
            check.expect(f"{label}: size of the first node with that handle", ex.first_heap_size(handle),
                         value(found, "size"), show=str)
    adopter = test.first("LISTLOAD", step="adopter")
    expect_load(check, "second load", adopter)
    check.expect("second load: shared list protocol instances (it adopts the list)", 1,
                 value(adopter, "heaplists"), show=str)
    if value(owner, "heaplists") == 1:
        adopt = test.first("ADOPT")
        check.expect("second load: the instance is the first load's", 1, value(adopt, "same-instance"), show=str)
        check.expect("second load: the list holds the same nodes (an adopter adds none)", 1,
                     value(adopt, "same-nodes"), show=str)
        check_nodes(check, "adopter", test)
    back = test.first("HOBSBACK")
    expect_status(check, "putting the firmware's hand-off block list back" + SETUP, back)
    check.expect("the firmware's list back in the configuration table" + SETUP, 1, value(back, "restored"),
                 show=str)
    expect_cleanup(check, test)
