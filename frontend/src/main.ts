import { createApp } from 'vue';
import RootView from './RootView.vue';
import './global.css';

createApp(RootView).mount('#app');

if (location.hash === '#bridge-timing') void import('./dev/bridge_timing').then((m) => m.timeBridge());
