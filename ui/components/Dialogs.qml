pragma Singleton
import QtQuick
import Korvelin.Components.Core

// Opens menus, alerts and sheets as modal routes over the window of `context`.
// Each returns a Promise that settles once the route has closed.
QtObject {
    id: dialogs

    readonly property Component menu: Component { MenuPopup {} }
    readonly property Component alert: Component { AlertPopup {} }
    readonly property Component sheet: Component { SheetPopup {} }
    // Routes still on screen, fading out included.
    property int showing: 0

    // `connect` wires the route's signals before it opens.
    function open(component, context, properties, connect) {
        const host = Routes.host(context)
        if (!host)
            return null
        const route = component.createObject(host, properties)
        connect(route)
        showing += 1
        route.closed.connect(() => { showing -= 1 })
        Routes.push(route)
        route.open()
        return route
    }

    // actions: [{ title, handler, destructive, selected, symbol, subtitle, colour, thumbnail }]
    function showSorellMenu(anchor, actions, title) {
        return new Promise(resolve => {
            if (!actions || actions.length === 0 || !open(menu, anchor, {
                anchorItem: anchor, actions: actions, title: title ?? ""
            }, route => route.finished.connect(index => {
                // The route is gone; run the choice only while the anchor is on screen.
                if (index >= 0 && index < actions.length && Routes.onScreen(anchor) && actions[index].handler)
                    actions[index].handler()
                resolve()
            })))
                resolve()
        })
    }

    // actions: [{ title, handler, destructive, cancel }]
    function showMacAlert(context, actions, message, title, confirm) {
        return new Promise(resolve => {
            if (!open(alert, context, { actions: actions, message: message ?? "", title: title ?? "", confirm: !!confirm },
                      route => route.closed.connect(() => resolve())))
                resolve()
        })
    }

    function showSorellAlert(context, message, title) {
        return showMacAlert(context, [{ title: "OK" }], message, title, false)
    }

    function showConfirmationDialog(context, actions, title, message) {
        return showMacAlert(context, actions.slice(), message, title, true)
    }

    // options: fitContent, idealHeight, idealWidth, minHeight, minWidth. Settles
    // with the value the content closed it with, undefined when dismissed.
    function presentSheet(context, builder, options) {
        return new Promise(resolve => {
            if (!open(sheet, context, { builder: builder, options: options ?? {} },
                      route => route.closed.connect(() => resolve(route.result))))
                resolve(undefined)
        })
    }
}
