// The bridge goes first: it claims the shell's transport while it is
// evaluated, before any other module of the page runs.
import './bridge';
import './style.css';
import { AnalyticsClient } from './analytics';
import { analyticsMeasurementId, analyticsTagScriptUrl } from './config';
import { DeviceListScreen } from './screen';

const root = document.getElementById('root');
if (root) new DeviceListScreen(root, new AnalyticsClient(analyticsTagScriptUrl), analyticsMeasurementId).mount();
