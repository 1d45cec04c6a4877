// Building blocks of the panel's screens: card, status line, ring, note, buttons.
import type { ComponentChildren } from 'preact';
import type { Button, Ring as RingModel, Tone } from '../day';
import { RING_CIRCUMFERENCE, ringOffset } from '../day';
import { hoursMinutes } from '../format';
import { Icon, Mark } from '../icons';

export function StatusLine({ text, tone }: { text: string; tone: Tone }) {
  return (
    <div class="stl">
      <span class={tone === 'plain' ? 'pdot' : `pdot ${tone}`} aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

export function ErrorLine({ text }: { text: string | null }) {
  return text ? <StatusLine text={text} tone="brk" /> : null;
}

interface CardProps {
  status?: { text: string; tone: Tone };
  heading: string;
  body: string;
  live?: boolean;
  action?: { label: string; onClick: () => void; outline?: boolean; disabled?: boolean };
  children?: ComponentChildren;
}

export function Card({ status, heading, body, live, action, children }: CardProps) {
  return (
    <div class="auth">
      <div class="lock"><Mark size={28} /><span>vesk</span></div>
      {status && <StatusLine text={status.text} tone={status.tone} />}
      <h3>{heading}</h3>
      <p aria-live={live ? 'polite' : undefined}>{body}</p>
      {action && (
        <div class="cact">
          <button type="button" class={`rbtn lg ${action.outline ? 'outline' : 'primary'}`}
            disabled={action.disabled} onClick={action.onClick}>
            {action.label}
          </button>
        </div>
      )}
      {children}
    </div>
  );
}

const ringColors: Record<RingModel['color'], string> = {
  sage: 'var(--sage)', 'sage-deep': 'var(--sage-deep)', 'ink-48': 'var(--ink-48)', brk: 'var(--brk)',
};

export function Ring({ ring }: { ring: RingModel }) {
  const cls = ['ring', ring.dim ? 'dim' : '', ring.first ? 'first' : ''].filter(Boolean).join(' ');
  let number;
  if ('seconds' in ring.number) {
    const [h, m] = hoursMinutes(ring.number.seconds);
    number = <>{h}<span class="u">h</span>{'\u2009'}{m}<span class="u">m</span></>;
  } else if ('value' in ring.number) {
    number = <>{ring.number.value}<span class="u">{ring.number.unit}</span></>;
  } else {
    number = ring.number.text;
  }
  return (
    <div class={cls} role="img" aria-label={ring.label}>
      <svg viewBox="0 0 172 172" width="172" height="172" aria-hidden="true">
        <circle cx="86" cy="86" r="82" fill="none" stroke="rgba(29,27,22,.12)" stroke-width="6" />
        {ring.fill > 0 && (
          <circle cx="86" cy="86" r="82" fill="none" stroke={ringColors[ring.color]} stroke-width="6"
            stroke-linecap="round" stroke-dasharray={String(RING_CIRCUMFERENCE)}
            stroke-dashoffset={ringOffset(ring.fill)} />
        )}
      </svg>
      <div class="c" aria-hidden="true">
        <div class="n">{number}</div>
        <div class="cp">{ring.caption}</div>
      </div>
    </div>
  );
}

export function Note({ icon, children }: { icon: 'monitor' | 'alert' | 'globe'; children: ComponentChildren }) {
  return (
    <div class="note">
      <Icon name={icon} />
      <div>{children}</div>
    </div>
  );
}

export function Actions({ buttons, onPress, tight }: {
  buttons: Button[]; onPress: (b: Button) => void; tight?: boolean;
}) {
  if (buttons.length === 0) return null;
  return (
    <div class={tight ? 'acts tight' : 'acts'}>
      {buttons.map((b) => (
        <button type="button" key={b.label} class={`rbtn ${b.kind}`} onClick={() => onPress(b)}>{b.label}</button>
      ))}
    </div>
  );
}
