// Small stroke icons drawn in the text colour.
import type { JSX } from "preact";

type IconProps = { size?: number } & JSX.SVGAttributes<SVGSVGElement>;

function Icon({ size = 16, children, ...rest }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.25"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const MinimizeIcon = () => (
  <Icon size={12} viewBox="0 0 12 12">
    <path d="M2 6h8" />
  </Icon>
);

export const MaximizeIcon = () => (
  <Icon size={12} viewBox="0 0 12 12">
    <rect x="2" y="2" width="8" height="8" rx="1" />
  </Icon>
);

export const RestoreIcon = () => (
  <Icon size={12} viewBox="0 0 12 12">
    <rect x="2" y="4" width="6" height="6" rx="1" />
    <path d="M4 4V3a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v4a1 1 0 0 1-1 1H8" />
  </Icon>
);

export const CloseIcon = () => (
  <Icon size={12} viewBox="0 0 12 12">
    <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
  </Icon>
);

export const LayersIcon = ({ size = 28 }: { size?: number }) => (
  <Icon size={size}>
    <path d="M8 2.5l5.5 3-5.5 3-5.5-3z" />
    <path d="M2.5 8.5l5.5 3 5.5-3" />
    <path d="M2.5 11l5.5 3 5.5-3" />
  </Icon>
);

export const SlidersIcon = ({ size = 28 }: { size?: number }) => (
  <Icon size={size}>
    <path d="M3 4h10M3 8h10M3 12h10" />
    <circle cx="6" cy="4" r="1.3" fill="currentColor" />
    <circle cx="10.5" cy="8" r="1.3" fill="currentColor" />
    <circle cx="5" cy="12" r="1.3" fill="currentColor" />
  </Icon>
);

export const Wordmark = () => (
  <svg class="wordmark-mark" width="18" height="18" viewBox="0 0 64 64" aria-hidden="true">
    <circle cx="30" cy="30" r="15" fill="none" stroke="currentColor" stroke-width="7" />
    <path d="M39 39l12 12" stroke="currentColor" stroke-width="7" stroke-linecap="round" />
  </svg>
);
