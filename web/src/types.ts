// The records the native side sends, as far as the interface reads them.

export interface Project {
  id: string;
  name: string;
}

export type PauseReason =
  | 'idle' | 'unfocused' | 'on_dashboard' | 'outside_shift' | 'break' | 'token_expired'
  | 'manual_not_started' | 'awaiting_start' | 'team_paused' | 'other_app_counts';

export type DayStartedHow = 'start_my_day' | 'start_now' | 'auto' | 'again' | 'back';

export interface EngineView {
  todayActiveSeconds: number;
  breakActive: boolean;
  breakStartedAtMs: number | null;
  manualWorkDayActive: boolean;
  isOnAutoStopped: boolean;
  isOvertime: boolean;
  pauseReason: PauseReason | null;
  reclaimMinutes: number | null;
  scheduleMode: 'shift' | 'manual' | null;
  consentOk: boolean | null;
  browserDetailOff: boolean;
  timezone: string | null;
  shiftStartMs: number | null;
  shiftEndMs: number | null;
  lastSyncedAtMs: number | null;
  running: boolean;
  memberName: string | null;
  orgName: string | null;
  onePerson: boolean | null;
  lastActiveTickAtMs: number | null;
  resumedAtMs: number | null;
  dayEndedToday: boolean;
  nowMs: number;
  updateRequired: boolean;
  appVersion: string;
  projects: Project[];
  currentProjectId: string | null;
  awaitingStart: boolean;
  firstDay: boolean;
  countingSinceMs: number | null;
  readyAfterMs: number | null;
  role: 'owner' | 'admin' | 'manager' | 'member' | null;
  reviewPending: boolean;
  noShifts: boolean;
  overtimeTailMinutes: number | null;
  dayStartAuto: boolean;
  endedByMemberToday: boolean;
  dayEndedAtMs: number | null;
  dayStartedHow: DayStartedHow | null;
  dayStartedAtMs: number | null;
  backFromMs: number | null;
  reviewAfterMinutes: number | null;
  reviewSplitAtMs: number | null;
  otherAppCounts: boolean;
}

export type AuthState = 'disconnected' | 'reauthRequired' | 'unreachable' | 'connected';

export interface AuthSnapshot {
  state: AuthState;
}

export interface AppSettings {
  includePrivateWindows: boolean;
  browserExplainerAcknowledged: boolean;
  hideMenuBarTime: boolean;
}
