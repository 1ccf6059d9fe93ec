import { useEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

const focusable_selector = 'a[href]:not([tabindex="-1"]), button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"]';

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(focusable_selector)].filter((el) => el.getClientRects().length > 0);
}

export function useModalFocusTrap(open: boolean, onClose: () => void, busy = false) {
  const panel = useRef<HTMLElement | null>(null);
  const latest = useRef({ onClose, busy });
  latest.current = { onClose, busy };
  useEffect(() => {
    if (!open || !panel.current) return;
    const root = panel.current;
    const before = document.activeElement as HTMLElement | null;
    (focusables(root)[0] ?? root).focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        if (latest.current.busy) return;
        event.preventDefault();
        latest.current.onClose();
        return;
      }
      if (event.key !== 'Tab') return;
      const list = focusables(root);
      const active = document.activeElement;
      const inside = active instanceof Node && root.contains(active);
      if (list.length === 0) {
        event.preventDefault();
        root.focus();
      } else if (event.shiftKey && (active === list[0] || !inside)) {
        event.preventDefault();
        list[list.length - 1].focus();
      } else if (!event.shiftKey && (active === list[list.length - 1] || !inside)) {
        event.preventDefault();
        list[0].focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // After every clean-up of this closing: the opener may sit in a shell that is inert
      // until the shell's own clean-up has run, and an inert element takes no focus.
      queueMicrotask(() => before?.focus({ preventScroll: true }));
    };
  }, [open]);
  return panel;
}

// While a dialog that covers the workspaces is open, the shells behind it take no input.
export function useInertShells(open: boolean) {
  useEffect(() => {
    if (!open) return;
    const shells = [...document.querySelectorAll<HTMLElement>('.app-shell')];
    const before = shells.map((el) => el.inert);
    shells.forEach((el) => {
      el.inert = true;
    });
    return () => shells.forEach((el, i) => {
      el.inert = before[i];
    });
  }, [open]);
}

interface ModalProps {
  open: boolean;
  onClose: () => void;
  busy?: boolean;
  labelledBy: string;
  closeName: string;
  panelClass: string;
  overlayClass?: string;
  inertShells?: boolean;
  form?: boolean;
  onSubmit?: () => void;
  children: ReactNode;
}

export function Modal({ open, onClose, busy = false, labelledBy, closeName, panelClass, overlayClass, inertShells = false, form = false, onSubmit, children }: ModalProps) {
  const panel = useModalFocusTrap(open, onClose, busy);
  useInertShells(open && inertShells);
  if (!open) return null;
  const body = form ? (
    // The dialog checks its own fields and shows its own refusals; the browser's checks would
    // block the submission before them.
    <form
      className={panelClass}
      tabIndex={-1}
      noValidate
      ref={(el) => {
        panel.current = el;
      }}
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit?.();
      }}
    >
      {children}
    </form>
  ) : (
    <div
      className={panelClass}
      tabIndex={-1}
      ref={(el) => {
        panel.current = el;
      }}
    >
      {children}
    </div>
  );
  // Dialogs live outside the workspace shells, which turn inert while some dialogs are open.
  return createPortal(
    <div className={overlayClass ?? 'dataset-modal'} role="dialog" aria-modal="true" aria-labelledby={labelledBy}>
      <button type="button" className="dataset-modal__backdrop" tabIndex={-1} aria-label={closeName} disabled={busy} onClick={onClose} />
      {body}
    </div>,
    document.body,
  );
}
