/**
 * Shows or hides an element through its `hidden` attribute. SVG elements have no `hidden`
 * property, so the attribute itself is written; the stylesheet makes it win over every display.
 */
export function setHiddenAttribute(element: Element, hidden: boolean): void {
    if (hidden) {
        element.setAttribute("hidden", "");
    } else {
        element.removeAttribute("hidden");
    }
}
