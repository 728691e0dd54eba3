import './style.css';
import { AnalyticsClient } from './analytics';
import { analyticsMeasurementId, analyticsTagScriptUrl } from './config';
import { DeviceListScreen } from './screen';

const root = document.getElementById('root');
if (root) new DeviceListScreen(root, new AnalyticsClient(analyticsTagScriptUrl), analyticsMeasurementId).mount();
