import { createApp } from 'vue';
import RootView from './RootView.vue';
import './global.css';

createApp(RootView).mount('#app');
