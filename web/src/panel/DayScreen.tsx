// The day screen: the away-time question, or one content of the day state with its
// review note, project picker, browser note and action row.
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import type { Button } from '../day';
import { awayLead, dayContent, OTHER_APP_TEXT } from '../day';
import { formatDuration } from '../format';
import { Icon } from '../icons';
import { BD_CARD_DISMISSED, readFlag } from '../storage';
import { Store, useStore } from '../store';
import type { EngineView } from '../types';
import { Panel } from './context';
import { Actions, Note, Ring, StatusLine } from './parts';

// Open or closed, the review note keeps its state while the page lives.
const reviewOpen = new Store(false);

function useCommand() {
  const { engine } = useContext(Panel);
  return (b: Button) => {
    if (b.cmd === 'open_dashboard') invoke(b.cmd, b.args).catch(() => undefined);
    else void engine.command(b.cmd, b.args);
  };
}

function AwayQuestion({ view }: { view: EngineView }) {
  const { engine } = useContext(Panel);
  const n = view.reclaimMinutes ?? 0;
  const answer = (a: string) => void engine.command('reclaim_answer', { answer: a });
  return (
    <div class="main">
      <div class="ask">
        <h2 class="askt">Welcome back</h2>
        <p>{awayLead(n)}</p>
        <p class="arule"><b>Away time is not held against you.</b> If you were working, these minutes count.</p>
        <div class="stack">
          <button type="button" class="rbtn outline ans" onClick={() => answer('discard')}>I was away</button>
          <button type="button" class="rbtn outline ans" onClick={() => answer('break')}>It was a break</button>
          <button type="button" class="rbtn outline ans" onClick={() => answer('keep')}>I was working</button>
        </div>
      </div>
      <p class="ctx hint">{formatDuration(view.todayActiveSeconds)} counted today.</p>
    </div>
  );
}

function ReviewNote() {
  const open = useStore(reviewOpen);
  if (!open) {
    return (
      <p class="ctx hint">Time from this app is reviewed before it counts.{' '}
        <button type="button" class="link" onClick={() => reviewOpen.set(true)}>Why?</button></p>
    );
  }
  return (
    <Note icon="monitor">
      <span>Your team counts your time from Vesk in your browser. Time from this app goes to your team to review first, so no hour counts twice.</span>
      <div class="nb"><button type="button" class="link" onClick={() => reviewOpen.set(false)}>Got it</button></div>
    </Note>
  );
}

function BrowserNote({ view }: { view: EngineView }) {
  const { settings, route, returnRoute } = useContext(Panel);
  const s = useStore(settings.value);
  const [folderOpen, setFolderOpen] = useState(false);
  if (s && !s.browserExplainerAcknowledged && !readFlag(BD_CARD_DISMISSED)) {
    return (
      <Note icon="monitor">
        <span>Browser detail is off, so browser time counts as just the browser name.</span>
        <div class="nb"><button type="button" class="link" onClick={() => {
          returnRoute.set('main');
          route.set('browser-detail');
        }}>Turn it on</button></div>
      </Note>
    );
  }
  if (s?.browserExplainerAcknowledged && view.browserDetailOff) {
    // No browser opens its extensions page from outside: the folder opens, and the note says
    // what to do with it.
    if (folderOpen) {
      return (
        <Note icon="alert">
          <span>In your browser, open Extensions, turn on Developer mode, choose Load unpacked and pick the folder that opened.</span>
        </Note>
      );
    }
    return (
      <Note icon="alert">
        <span>Sites are not being recorded. Apps still count. Adding the Vesk extension to your browser fixes it.</span>
        <div class="nb"><button type="button" class="link" onClick={() => {
          invoke('open_automation_settings').then(() => setFolderOpen(true), () => undefined);
        }}>Open the extension folder</button></div>
      </Note>
    );
  }
  return null;
}

function ProjectPicker({ view }: { view: EngineView }) {
  const { engine } = useContext(Panel);
  const [open, setOpen] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);
  if (view.projects.length === 0) return null;
  const current = view.projects.find((p) => p.id === view.currentProjectId) ?? null;
  const choose = async (id: string | null, name: string) => {
    setOpen(false);
    if (id === view.currentProjectId) return;
    if (await engine.command('project_set', { projectId: id })) {
      setNote(`From now on, your time counts to ${id === null ? 'no project' : name}. Earlier time stays where it was.`);
    }
  };
  const option = (id: string | null, name: string) => {
    const selected = id === (current?.id ?? null);
    return (
      <button type="button" role="option" aria-selected={selected} key={id ?? ''} onClick={() => void choose(id, name)}>
        <span class="ck">{selected && <Icon name="check" size={13} />}</span>
        <span>{name}</span>
      </button>
    );
  };
  return (
    <>
      <div class="proj" ref={box}>
        <span class="plab">Project</span>
        <button type="button" class={open ? 'sel on' : 'sel'} aria-haspopup="listbox" aria-expanded={open}
          onClick={() => setOpen(!open)}>
          <span>{current?.name ?? 'No project'}</span>
          <Icon name="chevron" size={12} />
        </button>
        {open && (
          <div class="plist" role="listbox" aria-label="Project">
            <div class="pl">Your projects</div>
            {view.projects.map((p) => option(p.id, p.name))}
            {option(null, 'No project')}
            <div class="psep" role="separator" />
            <button type="button" class="mg" onClick={() => {
              setOpen(false);
              invoke('open_dashboard', { path: '/dashboard/my-projects' }).catch(() => undefined);
            }}>See all projects on the web</button>
          </div>
        )}
      </div>
      {note && <p class="pnote">{note}</p>}
    </>
  );
}

export function DayScreen({ view }: { view: EngineView }) {
  const press = useCommand();
  if (view.reclaimMinutes !== null) return <AwayQuestion view={view} />;
  const c = dayContent(view);
  return (
    <div class="main">
      {c.status && <StatusLine text={c.status.text} tone={c.status.tone} />}
      {c.heading && <h2 class="big">{c.heading}</h2>}
      {c.ring && <Ring ring={c.ring} />}
      {c.texts.map((t) => <p class="ctx" key={t}>{t}</p>)}
      {c.countingSince && <p class="ctx" id="counting-since" tabIndex={-1}>{c.countingSince}</p>}
      <Actions buttons={c.buttons} onPress={press} />
      {c.hint && <p class="ctx hint">{c.hint}</p>}
      {c.extras.review && <ReviewNote />}
      {c.extras.picker && <ProjectPicker view={view} />}
      {c.extras.browserNote && <BrowserNote view={view} />}
      {c.extras.actionRow && (
        <Actions buttons={[
          { label: 'Take a break', kind: 'outline', cmd: 'break_start' },
          { label: 'End my day', kind: 'outline', cmd: 'work_day_end' },
        ]} onPress={press} />
      )}
      {c.kind !== 'notCountingHere' && view.otherAppCounts && <p class="ctx hint">{OTHER_APP_TEXT}</p>}
    </div>
  );
}
