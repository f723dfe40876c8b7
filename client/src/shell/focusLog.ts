/** How the log names a focused element: its id, else its tag (with a radio button's group and value). */
export function focusLogName(element: EventTarget | null): string {
    if (!(element instanceof Element)) {
        return "none";
    }
    if (element.id !== "") {
        return element.id;
    }
    if (element instanceof HTMLInputElement && element.type === "radio") {
        return `radio ${element.name}=${element.value}`;
    }
    return element.tagName.toLowerCase();
}
