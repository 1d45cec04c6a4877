// The mark and the line icons.

export function Mark({ size, class: cls }: { size: number; class?: string }) {
  return (
    <svg class={cls ?? 'mk'} width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <rect width="64" height="64" rx="15.4" fill="#1D1B16" />
      <path d="M16.5 19.5h7.8l7.7 17.9 3.2-7.5 4.2 9.8-3.9 9h-7.4z" fill="#F8F5EE" />
      <path d="M39.6 19.5h7.9l-5.6 13.1-3.9-9.2z" fill="#E8FF47" />
    </svg>
  );
}

const paths: Record<string, string> = {
  monitor: 'M3 4h18v12H3z M8 20h8 M12 16v4',
  alert: 'M12 3 2 20h20L12 3z M12 10v4 M12 17h.01',
  globe: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z M3 12h18 M12 3c3 3 3 15 0 18 M12 3c-3 3-3 15 0 18',
  check: 'M5 12l5 5 9-10',
  chevron: 'M7 10l5 5 5-5',
  external: 'M14 4h6v6 M20 4l-9 9 M18 14v6H4V6h6',
  cog: 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z M12 2v3 M12 19v3 M2 12h3 M19 12h3 M4.9 4.9l2.1 2.1 M17 17l2.1 2.1 M4.9 19.1 7 17 M17 7l2.1-2.1',
  close: 'M6 6l12 12 M18 6 6 18',
};

export function Icon({ name, size = 16 }: { name: keyof typeof paths | string; size?: number }) {
  return (
    <svg class="i" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={paths[name] ?? ''} />
    </svg>
  );
}
