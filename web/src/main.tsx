// Start-up of the page: the theme, the page-wide reminder subscription, and the view
// chosen by the window's label.
import './fonts.css';
import './style.css';
import { render } from 'preact';
import { windowLabel } from './bridge';
import { listenForReminders } from './page';
import { PanelApp } from './panel/PanelApp';
import { WelcomeApp } from './welcome/WelcomeApp';

document.documentElement.setAttribute('data-cm-theme', 'light');
listenForReminders();
const root = document.getElementById('root');
if (root) render(windowLabel() === 'welcome' ? <WelcomeApp /> : <PanelApp />, root);
